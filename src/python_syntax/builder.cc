/*
 * Makes expression nodes for code that rewrites a parsed tree. A NodeBuilder method allocates a
 * node, copies its texts and lists into the same arena, then hands it to placed() for its range
 * and height. Child nodes are linked by pointer, not copied, so they must live as long as the new
 * tree.
 */
#include "python_syntax/builder.h"

#include <charconv>
#include <string_view>

#include "python_syntax/visit.h"

namespace zelvo::python {

namespace {

// Comes last in a method, after the children are linked, because update_height works on the node
// as it stands at that moment.
template <class T>
T* placed(T* node, TextRange range) {
  node->range = range;
  update_height(*node);
  return node;
}

}  // namespace

Name* NodeBuilder::name(std::string_view id, TextRange range, ExprContext ctx) {
  Name* n = arena_.make<Name>();
  n->id = copy(id);
  n->ctx = ctx;
  return placed(n, range);
}

StringLiteral* NodeBuilder::string(std::string_view value, TextRange range) {
  StringLiteral* s = arena_.make<StringLiteral>();
  s->value = copy(value);
  return placed(s, range);
}

NumberLiteral* NodeBuilder::integer(std::uint64_t value, TextRange range) {
  NumberLiteral* n = arena_.make<NumberLiteral>();
  // The largest 64-bit value has 20 digits, so 24 chars hold it and to_chars cannot run out of
  // room.
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, value);
  n->text = copy(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
  return placed(n, range);
}

NoneLiteral* NodeBuilder::none(TextRange range) { return placed(arena_.make<NoneLiteral>(), range); }

BooleanLiteral* NodeBuilder::boolean(bool value, TextRange range) {
  BooleanLiteral* b = arena_.make<BooleanLiteral>();
  b->value = value;
  return placed(b, range);
}

Tuple* NodeBuilder::tuple(std::span<Expr* const> elts, TextRange range) {
  Tuple* t = arena_.make<Tuple>();
  t->elts = seq(elts);
  t->parenthesized = true;
  return placed(t, range);
}

Attribute* NodeBuilder::attribute(Expr* value, std::string_view attr, TextRange range) {
  Attribute* a = arena_.make<Attribute>();
  a->value = value;
  a->attr = {copy(attr)};
  return placed(a, range);
}

Call* NodeBuilder::call(Expr* func, std::span<const Argument> arguments, TextRange range) {
  Call* c = arena_.make<Call>();
  c->func = func;
  c->arguments = seq(arguments);
  return placed(c, range);
}

}  // namespace zelvo::python
