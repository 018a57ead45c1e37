// The layout of the code formatter on small cases; the differential test
// against the reference formatter (tests/python/template_formatter/test_python_format_oracle.py)
// covers the standard library's expressions.
#include "python_format/python_format.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvo::python_format {
namespace {

// Puts the expression inside the wrapper call x((...)). The width applies to the lines of the
// whole module, so the wrapper's indentation and brackets use up part of it.
std::string format(std::string_view expression, std::size_t width) {
  Settings s;
  s.line_width = width;
  s.indent_width = 2;
  auto r = format_statement_module("x((\n" + std::string(expression) + "\n))\n", s);
  if (!r.ok()) return "error: " + r.error().message;
  return *r;
}

// A module of "error" stands for any failure, whatever its message. In the other rows the whole
// module must match, with the wrapper's parentheses. "f(a, b,)" would fit into 96 characters and
// is split only because of its trailing comma, while "[1, 2]" is split because it exceeds the
// width of 5.
TEST(PythonFormat, Layout) {
  struct Case {
    const char* expression;
    std::size_t width;
    const char* module;
  } cases[] = {
      {"a+b", 80, "x((a + b))\n"},
      {"f(a, b = 1, *c, **d)", 80, "x((f(a, b=1, *c, **d)))\n"},
      {"a ** b + f(x) ** 2 + (-a) ** b", 80, "x((a**b + f(x) ** 2 + (-a) ** b))\n"},
      {"x[a+1 :], x[1:2], x[a.b : c]", 80, "x((x[a + 1 :], x[1:2], x[a.b : c]))\n"},
      {"-a ** b", 80, "x((-(a**b)))\n"},
      {"1 .real + 0XFF + 1E5 + 10l if 0 else 1.", 80, "error"},
      {"0XFF + 1E5 + 1.", 80, "x((0xFF + 1e5 + 1.0))\n"},
      {"lambda a, *b, c=1, **d: a", 80, "x((lambda a, *b, c=1, **d: a))\n"},
      {"await (a.b)", 80, "x((await a.b))\n"},
      {"[x for x in y if x]", 80, "x(([x for x in y if x]))\n"},
      {"{**a, 'b': 1}", 80, "x(({**a, 'b': 1}))\n"},
      {"not a in b and c is not d", 80, "x((not a in b and c is not d))\n"},
      {"aaaa + bbbb + cccc", 12, "x(\n  (\n    aaaa\n    + bbbb\n    + cccc\n  )\n)\n"},
      {"f(a, b,)", 96, "x(\n  (\n    f(\n      a,\n      b,\n    )\n  )\n)\n"},
      {"[1, 2]", 5, "x(\n  (\n    [\n      1,\n      2,\n    ]\n  )\n)\n"},
      {"a # note", 80, "x(\n  (\n    a  # note\n  )\n)\n"},
  };
  for (const Case& c : cases) {
    std::string got = format(c.expression, c.width);
    if (std::string(c.module) == "error") {
      EXPECT_EQ(got.rfind("error", 0), 0u) << c.expression;
    } else {
      EXPECT_EQ(got, c.module) << c.expression;
    }
  }
}

TEST(PythonFormat, LineEndingAndDeepNesting) {
  Settings s;
  s.line_width = 12;
  s.indent_width = 2;
  // The source uses the same line ending as the settings, and each line break of the output must
  // use it too.
  s.line_ending = "\r\n";
  auto r = format_statement_module("x((\r\naaaa + bbbb + cccc\r\n))\r\n", s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "x(\r\n  (\r\n    aaaa\r\n    + bbbb\r\n    + cccc\r\n  )\r\n)\r\n");

  std::string deep = "x((" + std::string(190, '(') + "a" + std::string(190, ')') + "))\n";
  // The nested line is 386 characters long, so a width of 10 sends the layout code through the
  // deep nesting instead of letting the line pass as it is.
  s.line_width = 10;
  auto d = format_statement_module(deep, s);
  EXPECT_TRUE(d.ok());
  std::string huge = "x((" + std::string(5000, '(') + "a" + std::string(5000, ')') + "))\n";
  // Nesting this deep must come back as an error result; a parser that recursed without a limit
  // could exhaust the call stack.
  EXPECT_FALSE(format_statement_module(huge, s).ok());
}

}  // namespace
}  // namespace zelvo::python_format
