// The sandbox's walk over one parsed expression: it records the names that the
// expression reads and assigns, refuses what the sandbox does not allow, and
// (when asked to) replaces every operation that reaches data by a runtime call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/arena.h"
#include "common/result.h"
#include "python_syntax/ast.h"
#include "python_syntax/generator.h"

namespace zelvo::sandbox {

// One recorded name: its text and the range of its node in the parsed text.
struct NameRecord {
  std::string_view text;
  python::TextRange range;
};

struct TransformOutcome {
  // Set before the walk when the free names are wanted only to print the
  // rewrite: then no record is kept of them, only their count; every name
  // read is free but those that `bound_starts` holds (names bound by an
  // enclosing lambda or comprehension are few, where a long expression can
  // read millions of free names).
  bool starts_only = false;
  std::vector<NameRecord> used;      // free names, one per occurrence, in walk order
  std::size_t free_names = 0;        // with starts_only: how many there are
  std::vector<std::uint32_t> bound_starts;  // with starts_only: starts of the names read that are bound
  std::vector<NameRecord> assigned;  // `:=` targets, in walk order
  // Nodes that become runtime calls (free names aside), counted in both
  // modes: what the printed rewrite will be longer than the source by.
  std::size_t runtime_calls = 0;
  // The refusal: the last one recorded in walk order, or the one that ended
  // the walk early (an unsupported comprehension target, a too deep tree).
  std::string error;
  bool failed = false;
};

// Walks `root`. `offset` is the length of the wrapper in front of the caller's
// text: the range tuples of runtime calls are node ranges minus `offset`
// (floored at 0). With `rewrite`, `root` and the slots below it are replaced
// by runtime calls built in `arena`; without, the tree is left as it is and
// only the names and refusals are collected (the same ones in both modes).
// The walk goes on after a refusal, so the last one in walk order is reported.
void transform_expression(python::Expr*& root, Arena& arena, std::uint32_t offset, bool rewrite,
                          TransformOutcome& out);

// The source of the rewrite of `root`, which transform_expression walked
// without rewriting and without refusal (`outcome` tells its free names,
// which the printing takes): the same text as generate_source of the
// rewritten tree, printed without building it. Fails like generate_source
// with `max_bracket_depth`. The text comes in chunks of about `chunk_size`
// bytes (ChunkedText::kUnlimited: one). Reads `root` for the last time: the
// pages of its long lists go back to the system as they are printed.
Result<ChunkedText> print_rewrite(const python::Expr& root, TransformOutcome& outcome,
                                  std::uint32_t offset, int max_bracket_depth,
                                  std::size_t chunk_size);

}  // namespace zelvo::sandbox
