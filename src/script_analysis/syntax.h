// Small shared pieces of the analyses: reading the syntax tree through
// parentheses, and parsing a module with its semantic model on a stack deep
// enough for the walks.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "common/arena.h"
#include "js_syntax/ast.h"
#include "js_syntax/parser.h"
#include "js_syntax/semantic.h"
#include "script_analysis/analysis.h"
#include "script_analysis/component_walk.h"

namespace zelvo::script {

inline js::Node* strip_parens(js::Node* n) {
  while (n->is(js::NodeKind::Paren)) n = n->as<js::Paren>().expression;
  return n;
}
inline const js::Node* strip_parens(const js::Node* n) {
  while (n->is(js::NodeKind::Paren)) n = n->as<js::Paren>().expression;
  return n;
}

// The cooked text of a template literal without substitutions.
inline std::optional<std::string_view> template_text(const js::Node& n) {
  const auto* t = n.get<js::TemplateLiteral>();
  if (!t || t->expressions.size != 0 || t->quasis.size != 1 || !t->quasis[0].has_cooked) {
    return std::nullopt;
  }
  return t->quasis[0].cooked;
}

struct AnalysisMemory::Parts {
  BlockCache tree_blocks{AnalysisMemory::kKeptTreeBytes};
  js::SemanticScratch tables{AnalysisMemory::kKeptTableBytes};
  ComponentWalk walk;  // the last walk's lists, emptied by the next walk

  // Takes back the lists of a walk that is no longer needed, within the bound.
  void keep(ComponentWalk&& done) {
    if (done.bytes() <= AnalysisMemory::kKeptListBytes) walk = std::move(done);
  }
};

// The lists that the next walk may reuse: the kept ones, or none without memory.
inline ComponentWalk spare_walk(AnalysisMemory* memory) {
  return memory != nullptr ? std::move(memory->parts().walk) : ComponentWalk{};
}

// A module that parsed and passed the semantic checks. With memory, its
// tree's blocks and its model's lists go back there when it goes.
struct AnalysedModule {
  AnalysedModule(js::ParsedModule p, js::SemanticModel m, AnalysisMemory* memory)
      : parsed(std::move(p)), model(std::move(m)), memory_(memory) {}
  AnalysedModule(AnalysedModule&& o) noexcept
      : parsed(std::move(o.parsed)), model(std::move(o.model)), memory_(std::exchange(o.memory_, nullptr)) {}
  AnalysedModule& operator=(AnalysedModule&&) = delete;
  ~AnalysedModule() {
    if (memory_ != nullptr) memory_->parts().tables.recycle(std::move(model));
  }

  js::ParsedModule parsed;
  js::SemanticModel model;

 private:
  AnalysisMemory* memory_;
};

// Parses `text` as a module and builds its model, with the memory kept in
// `memory` when given; none when either fails.
std::optional<AnalysedModule> analyse_module(std::string_view text, AnalysisMemory* memory = nullptr);

// Whether the caller's stack has room to parse and walk the deepest tree
// that a text of `size` bytes can give.
bool stack_has_room_for(std::size_t size);

// Runs `fn`, which parses and walks a text of `size` bytes, when the caller's
// stack has room for the deepest tree such a text can give. False when it
// has not (`fn` has not run then).
template <class Fn>
bool run_with_room_for(std::size_t size, Fn&& fn) {
  // The module starts no threads: a caller's thread whose stack is too small
  // for the deepest tree the text could give gets no analysis.
  if (!stack_has_room_for(size)) return false;
  fn();
  return true;
}

}  // namespace zelvo::script
