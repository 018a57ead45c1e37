// parse_python_expression: the parser's first error, else the first repeated
// keyword argument of a call, found depth first in source order.
#include <gtest/gtest.h>

#include <string>

#include "python_syntax/python_expression.h"

namespace zelvo::python {
namespace {

std::string outcome(std::string_view source) {
  auto parsed = parse_python_expression(source);
  return parsed ? "ok" : display(parsed.error());
}

TEST(ParsePythonExpression, RepeatedKeywordArguments) {
  struct Case {
    std::string_view source;
    std::string_view outcome;
  };
  const Case cases[] = {
      {"f(a=1, a=2)", "Duplicate keyword argument a at byte range 7..10"},
      {"f(a=1, **kw, a=2)", "Duplicate keyword argument a at byte range 13..16"},
      {"f(**a, **b)", "ok"},
      {"f(a=1, b=2)", "ok"},
      // Names are compared in their NFKC form, as Python does.
      {"f(a=1, \uff41=2)", "Duplicate keyword argument \uff41 at byte range 7..12"},
      {"f(\uff41=1, b=2)", "ok"},
      {"f(a=1, *b, b=2)", "ok"},
      {"f\"{f(x=1, x=2)}\"", "Duplicate keyword argument x at byte range 10..13"},
      {"f'{a:{g(y=1, y=(2))}}'", "Duplicate keyword argument y at byte range 13..18"},
      // Inside the enclosing call's arguments: the inner call is reported first.
      {"f(a=1, a=2, b=g(c=1, c=2))", "Duplicate keyword argument c at byte range 21..24"},
      // Side by side: the earlier call.
      {"[g(b=1, b=1), f(a=1, a=1)]", "Duplicate keyword argument b at byte range 8..11"},
      {"lambda x=f(k=1, k=2): x", "Duplicate keyword argument k at byte range 16..19"},
      {"[x for x in f(k=1, k=2)]", "Duplicate keyword argument k at byte range 19..22"},
      // The parser's error comes first.
      {"f(a=1, a=2) b", "invalid syntax at byte range 12..13"},
      {"a b", "invalid syntax at byte range 2..3"},
      {"x = 1", "invalid syntax at byte range 2..3"},
      // Syntax of later versions is accepted.
      {"t\"{name!r:>10}\"", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.source), c.outcome) << c.source;
}

TEST(ParsePythonExpression, ManyKeywordsUseTheSetPath) {
  std::string call = "f(";
  for (int i = 0; i < 40; ++i) {
    call += 'k';
    call += std::to_string(i);
    call += "=1, ";
  }
  EXPECT_EQ(outcome(call + ")"), "ok");
  std::size_t at = call.size();
  EXPECT_EQ(outcome(call + "k7=2)"),
            "Duplicate keyword argument k7 at byte range " + std::to_string(at) + ".." + std::to_string(at + 4));
}

}  // namespace
}  // namespace zelvo::python
