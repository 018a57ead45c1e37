// The template parser: template text to the validated syntax tree.
//
//   auto tree = parse_template_ast(source, lang::language_backend(HostLanguage::Python));
//
// The grammar recognises the text; the tree builder walks its matches, pairs
// start and end tags on a stack of open elements, hands every expression to the
// expression language, checks every finished element against the structural
// rules (innermost first; the first violation ends the parse) and ends with the
// scope check of the variables that tags introduce. Every position in the
// result and in errors is a byte offset into the root source with 1-based line
// and character column.
//
// A projected parse parses a slice of a larger file (the root source) and may
// carry foreign spans: byte ranges owned by an external template provider,
// which the tree takes over at the places that allow them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/arena.h"
#include "expression_lang/language.h"
#include "template_ast/ast.h"
#include "template_grammar/parse_error.h"
#include "template_grammar/parser_context.h"

namespace zelvo::parser {

using grammar::ParseResult;
using grammar::TagRulesMap;

// The deepest nesting of elements a template may have; deeper input fails with
// a positioned error at the start tag that opens one level too many.
inline constexpr std::size_t kMaxElementDepth = 1024;

// What a caller that parses template after template keeps from one parse to
// the next. Without it every tree allocates its records' blocks and frees them
// when it is dropped, and the heap hands the larger ones back to the system,
// to be faulted in again page by page by the next parse. With it a tree takes
// its blocks from `tree_blocks()` and gives them back when it is destroyed, on
// whichever thread; at most kKeptTreeBytes are kept, the excess is freed. Every
// tree holds the cache alive, so the memory object may go before its trees.
// Thread-safe: parses on several threads may share one.
class ParseMemory {
 public:
  static constexpr std::size_t kKeptTreeBytes = std::size_t{4} << 20;

  ParseMemory() : tree_blocks_(std::make_shared<SharedBlockCache>(kKeptTreeBytes)) {}

  const std::shared_ptr<SharedBlockCache>& tree_blocks() const { return tree_blocks_; }
  // The bytes kept for the next trees.
  std::size_t kept_bytes() const { return tree_blocks_->bytes(); }

  // The bytes of records that a tree of `input_bytes` of text is expected to
  // take, from the last tree built with this memory (0 before the first), so
  // that a tree's blocks fit it instead of leaving up to half of the last one
  // unused (what a tree holds paces PyPy's collector). Pages parsed one after
  // another are alike more often than not; a wrong guess costs only blocks
  // of the usual sizes after the first.
  std::size_t expected_record_bytes(std::size_t input_bytes) const {
    const std::uint64_t per_kib = record_bytes_per_kib_.load(std::memory_order_relaxed);
    return per_kib == 0 || input_bytes > (std::size_t{1} << 40)
               ? 0
               : static_cast<std::size_t>(input_bytes * per_kib / 1024);
  }
  // Notes the record bytes that a tree of `input_bytes` took.
  void note_record_bytes(std::size_t input_bytes, std::size_t record_bytes) const {
    if (input_bytes == 0) return;
    const std::uint64_t per_kib = (static_cast<std::uint64_t>(record_bytes) * 1024 + input_bytes - 1) / input_bytes;
    record_bytes_per_kib_.store(std::max<std::uint64_t>(per_kib, 1), std::memory_order_relaxed);
  }

  // What `tree`, built with this memory, holds (ast::held_bytes) without
  // walking every tree: every kWalkEvery-th tree is walked, and so is one
  // whose records are more than twice or less than half those of the last
  // one walked; a tree in between is counted as its records' blocks and its
  // text, plus its other parts (lists, token stores, rare parts) at the last
  // walked tree's rate per byte of records. Pages parsed one after another
  // are alike more often than not; the figure paces a collector (see the
  // binding's report to PyPy), where a walk over a large tree, cold by then,
  // took about 3% of its parse. Parses on several threads may interleave
  // their notes, which at worst walks a tree more.
  static constexpr std::uint64_t kWalkEvery = 16;
  std::size_t held_bytes(const ast::Template& tree) const;

 private:
  std::shared_ptr<SharedBlockCache> tree_blocks_;
  mutable std::atomic<std::uint64_t> record_bytes_per_kib_{0};
  // The estimate of held_bytes: trees counted since the last walk, the rest
  // per KiB of records of that walk's tree, and its records (0: none walked).
  mutable std::atomic<std::uint64_t> held_calls_{0};
  mutable std::atomic<std::uint64_t> rest_per_kib_{0};
  mutable std::atomic<std::uint64_t> walked_in_use_{0};
};

// The plain parse: positions are offsets into `input` itself. Without user rules
// the parse uses an empty map of its own. With `memory` the tree's records lie
// in blocks kept by it (see ParseMemory). With `input_owner`, which keeps
// `input` where it lies and unchanged for as long as it lives, a long input
// is not copied: the tree views it and holds the owner (see RootSource).
ParseResult<ast::Template> parse_template_ast(
    std::string_view input, const lang::ExpressionLanguage& language,
    std::shared_ptr<const TagRulesMap> user_rules = nullptr, const ParseMemory* memory = nullptr,
    std::shared_ptr<const void> input_owner = nullptr);

// The root text of a projected parse and its foreign spans, checked and sorted
// (by start, end, provider bytes, ordinal).
struct ValidatedSpans {
  std::string root;
  std::vector<ast::ForeignSpan> spans;
};

// Checks `options` against the template text: the projection must lie on
// character boundaries of the root and equal the text; every span must have a
// provider, be non-empty, lie on character boundaries inside the projection,
// have a unique (provider, ordinal) and overlap no other. Failures are value
// errors.
ParseResult<ValidatedSpans> validate_foreign_spans(const ast::ParseOptions& options,
                                                   std::string_view text);

// The projected parse: `text` lies at `options.source_offset` of the root
// source (`options.root_source`, or the text itself), and every foreign span
// must be claimed by a node of the tree. Options with no spans, offset 0 and no
// root source run the plain parse. No language means Python.
ParseResult<ast::Template> parse_projected_template(
    std::string_view text, std::optional<lang::HostLanguage> language,
    std::shared_ptr<const TagRulesMap> user_rules, const ast::ParseOptions& options);

// The same with a language back-end of the caller's choosing (`text_owner`
// as `input_owner` of parse_template_ast, for the plain parse).
ParseResult<ast::Template> parse_projected_template(
    std::string_view text, const lang::ExpressionLanguage& language,
    std::shared_ptr<const TagRulesMap> user_rules, const ast::ParseOptions& options,
    const ParseMemory* memory = nullptr, std::shared_ptr<const void> text_owner = nullptr);

// `parse_template`'s library half: the plain parse without options, the
// projected parse with any options object. Python expressions are read by the
// character database `unicode`, that of the interpreter that will run them.
// `input_owner`: see parse_template_ast.
ParseResult<ast::Template> parse_template(std::string_view input, lang::HostLanguage language,
                                          std::shared_ptr<const TagRulesMap> user_rules,
                                          const ast::ParseOptions* options,
                                          python::UnicodeVersion unicode = python::kNewestUnicode,
                                          const ParseMemory* memory = nullptr,
                                          std::shared_ptr<const void> input_owner = nullptr);

}  // namespace zelvo::parser
