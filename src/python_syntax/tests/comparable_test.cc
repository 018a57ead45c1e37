// Comparable form: which rewrites of an expression keep it equal (layout,
// grouping parentheses, literal spellings a code formatter may change) and
// which do not; the rendering is the equality.
#include <gtest/gtest.h>

#include <string>

#include "python_syntax/comparable.h"
#include "python_syntax/parser.h"

namespace zelvo::python {
namespace {

// Parses one expression and renders its comparable form, so the tables and exact expectations
// below can compare trees as plain strings. A failed parse is recorded as a test failure and gives
// an empty string, so a pair that both fail to parse still fails the test although the two strings
// match.
std::string form(std::string_view source) {
  auto parsed = parse_expression(source);
  EXPECT_TRUE(parsed.ok()) << source;
  if (!parsed) return "";
  auto c = make_comparable(*parsed->expr);
  return c ? c->text() : "too deep";
}

TEST(Comparable, EqualWhateverTheLayout) {
  // 1e400 and 2e500 both overflow a double to infinity, and the long integer needs 97 bits, so it
  // must compare by full value.
  const std::pair<std::string_view, std::string_view> equal[] = {
      {"a+b", "(a)   +\\\n (b)"},
      {"(a, b)", "a, b"},
      {"f(x for x in y)", "f((x for x in y))"},
      {"0xff", "255"},
      {"0XFF", "0o377"},
      {"1_000", "1000"},
      {"1E3", "1000.0"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"10J", "10.0j"},
      {"1e400", "2e500"},
      {"123456789012345678901234567890", "0x18EE90FF6C373E0EE4E3F0AD2"},
      {"'a' 'b'", "\"ab\""},
      {"u'x'", "'x'"},
      {"'\\x41\\n'", "'''A\n'''"},
      {"b'\\x41' b'b'", "B'Ab'"},
      {"f'a{x}'", "'a' f'{x}'"},
      {"f'a' f'{x:>{w}}' 'b'", "F'a{x:>{w}}b'"},
      {"f'{x}' ''", "f'{x}'"},
      {"t'a' t'{b}'", "t'a{b}'"},
  };
  for (const auto& [a, b] : equal) EXPECT_EQ(form(a), form(b)) << a << " vs " << b;
}

TEST(Comparable, DifferentTreesDiffer) {
  // Python evaluates 1 == True and 1 == 1.0 as true, but the form keeps the kind of each literal.
  // An empty format spec also differs from an absent one, and grouped `and` operands nest instead
  // of joining one list.
  const std::pair<std::string_view, std::string_view> different[] = {
      {"1", "1.0"},
      {"1", "True"},
      {"1j", "1"},
      {"a", "b"},
      {"'a'", "b'a'"},
      {"'a'", "f'a'"},
      {"f'a'", "t'a'"},
      {"f'{x}'", "f'{x!r}'"},
      {"f'{x=}'", "f'{x}'"},
      {"f'{x:}'", "f'{x}'"},
      {"[a]", "(a,)"},
      {"a and b and c", "a and (b and c)"},
      {"a - b - c", "a - (b - c)"},
      {"f(*a, b=1)", "f(b=1, *a)"},
      {"lambda a, b: 0", "lambda a, *, b: 0"},
      {"{a: b}", "{a, b}"},
  };
  for (const auto& [a, b] : different) EXPECT_NE(form(a), form(b)) << a << " vs " << b;
  // `x[a:b:]` has no step either: the same tree as x[a:b].
  EXPECT_EQ(form("x[a:b]"), form("x[a:b:]"));
}

TEST(Comparable, RenderingIsReadableAndStable) {
  // An underscore marks an absent part, here the slice's lower and upper bounds; integers print in
  // hex.
  EXPECT_EQ(form("not f(x, *y, k=1.5, **z)[::2].a"),
            "UnaryOp(Not,Attr(Sub(Call(Name(f),[Name(x),Starred(Name(y)),k=Float(1.5),**Name(z)]),"
            "Slice(_,_,Int(0x2))),a))");
  EXPECT_EQ(form("{'k': [1, ...], **d} | {None, b'\\xff'}"),
            "BinOp(Dict([Str(\"k\"):List([Int(0x1),Ellipsis]),**Name(d)]),BitOr,Set([None,Bytes(b\"\\xff\")]))");
}

TEST(Comparable, DebugStringAddsRanges) {
  auto parsed = parse_expression("(await x) + f'{y!r}'");
  ASSERT_TRUE(parsed.ok());
  auto text = debug_string(*parsed->expr);
  ASSERT_TRUE(text.ok());
  // Ranges are half-open and leave out a node's own grouping parentheses: the await is 1..8, while
  // the sum starts at the parenthesis, 0.
  EXPECT_EQ(*text,
            "BinOp(Await(Name(x)@7..8)@1..8,Add,FString([Interp(Name(y)@15..16,debug=\"\",conv=r,spec=_)])@12..20)@0..20");
}

}  // namespace
}  // namespace zelvo::python
