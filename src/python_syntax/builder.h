// Building expression nodes for rewrites of a parsed tree.
//
// Nodes are allocated in the arena of the tree they join (ParsedExpression::
// arena), texts are copied into it, and every node gets its height. Ranges
// are optional: the generator never reads them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "common/arena.h"
#include "python_syntax/ast.h"

namespace zelvo::python {

class NodeBuilder {
 public:
  explicit NodeBuilder(Arena& arena) : arena_(arena) {}

  Arena& arena() { return arena_; }

  // A copy of `text` in the arena.
  std::string_view copy(std::string_view text) { return text.empty() ? std::string_view() : arena_.copy(text); }

  template <class T>
  Seq<T> seq(std::span<const T> items) {
    Seq<T> out;
    if (items.empty()) return out;
    out.data = arena_.make_array<T>(items.size());
    out.size = static_cast<std::uint32_t>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) out.data[i] = items[i];
    return out;
  }
  template <class T>
  Seq<T> seq(std::initializer_list<T> items) {
    return seq(std::span<const T>(items.begin(), items.size()));
  }

  Name* name(std::string_view id, TextRange range = {}, ExprContext ctx = ExprContext::Load);
  // A str literal written by the generator in double quotes; `value` is decoded text.
  StringLiteral* string(std::string_view value, TextRange range = {});
  NumberLiteral* integer(std::uint64_t value, TextRange range = {});
  NoneLiteral* none(TextRange range = {});
  BooleanLiteral* boolean(bool value, TextRange range = {});
  Tuple* tuple(std::span<Expr* const> elts, TextRange range = {});
  Tuple* tuple(std::initializer_list<Expr*> elts, TextRange range = {}) {
    return tuple(std::span<Expr* const>(elts.begin(), elts.size()), range);
  }
  Attribute* attribute(Expr* value, std::string_view attr, TextRange range = {});
  Call* call(Expr* func, std::span<const Argument> arguments, TextRange range = {});
  Call* call(Expr* func, std::initializer_list<Argument> arguments, TextRange range = {}) {
    return call(func, std::span<const Argument>(arguments.begin(), arguments.size()), range);
  }

  static Argument positional(Expr* value) {
    Argument a;
    a.value = value;
    return a;
  }
  Argument keyword(std::string_view name, Expr* value) {
    Argument a;
    a.keyword = arena_.make<KeywordPart>();
    a.keyword->id = copy(name);
    a.value = value;
    return a;
  }
  Argument double_star(Expr* value) {
    Argument a;
    a.keyword = arena_.make<KeywordPart>();  // with an empty name
    a.keyword->range = value != nullptr ? value->range : TextRange{};
    a.value = value;
    return a;
  }

 private:
  Arena& arena_;
};

}  // namespace zelvo::python
