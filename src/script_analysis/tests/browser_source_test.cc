// Free names of Alpine expressions and statement sequences: one table of
// texts with their expected answers, and the mode names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_analysis/analysis.h"

namespace zelvo::script {
namespace {

// One text with its whole expected answer. The rows that are not analysed expect an empty list, so
// names found before an error must not leak out.
struct Case {
  const char* input;
  BrowserMode mode;
  bool analysed;
  std::vector<IdentifierUse> identifiers;
};

constexpr BrowserMode E = BrowserMode::Expression;
constexpr BrowserMode S = BrowserMode::Statement;

TEST(BrowserSource, Table) {
  // Ranges are half-open byte offsets into the text as passed, without the wrapper: in `foo.bar +
  // baz` the last name is {10, 13}. Names come in source order and repeats are kept, so `open =
  // !open` lists `open` twice. An accented letter counts as two bytes, which puts the `x` after
  // `été + ` at 8. An empty text is refused as an expression but is a valid sequence of no
  // statements.
  const Case cases[] = {
      // Property names after a dot are not references.
      {"foo.bar + baz", E, true, {{"foo", {0, 3}}, {"baz", {10, 13}}}},
      {"(item) => item.id + offset", E, true, {{"offset", {20, 26}}}},
      {"await fetch(url)", E, true, {{"fetch", {6, 11}}, {"url", {12, 15}}}},
      {"this.open", E, true, {}},
      {"open = !open", E, true, {{"open", {0, 4}}, {"open", {8, 12}}}},
      {"a, b", E, true, {{"a", {0, 1}}, {"b", {3, 4}}}},
      {"Math.max(x, window.y) // why", E, true, {{"Math", {0, 4}}, {"x", {9, 10}}, {"window", {12, 18}}}},
      {"__zelvo_browser_expression__ + arguments", E, true, {}},
      {"\xc3\xa9t\xc3\xa9 + x", E, true, {{"\xc3\xa9t\xc3\xa9", {0, 5}}, {"x", {8, 9}}}},
      {"'\xc3\xa9' + x", E, true, {{"x", {7, 8}}}},
      {"foo;", E, false, {}},
      {"", E, false, {}},
      {"let x = 1", E, false, {}},
      {"// only a comment", E, false, {}},
      {"/* a */ b", E, true, {{"b", {8, 9}}}},
      {"a +", E, false, {}},
      {"x as number", E, false, {}},
      {"<div />", E, false, {}},
      {"let x = 1; x + y", S, true, {{"y", {15, 16}}}},
      {"", S, true, {}},
      {"// nothing", S, true, {}},
      {"return done", S, true, {{"done", {7, 11}}}},
      {"await save(); items.push(item)", S, true, {{"save", {6, 10}}, {"items", {14, 19}}, {"item", {25, 29}}}},
      {"function f(a) { return a + b } class C {} try { f() } catch (e) { e + C }", S, true,
       {{"b", {27, 28}}}},
      {"let x = 1; let x = 2", S, false, {}},
      {"with (o) {}", S, false, {}},
      {"let a: number = 1", S, false, {}},
      // Text that closes the wrapper and goes on outside it.
      {"a); (b", E, false, {}},
      {"a)}; function g() { return (b", E, false, {}},
      {"} function f() {", S, false, {}},
      {"}; x; {", S, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    BrowserSourceAnalysis got = analyze_browser_source(c.input, c.mode);
    EXPECT_EQ(got.analysed, c.analysed);
    EXPECT_EQ(got.identifiers, c.identifiers);
  }
}

TEST(BrowserSource, ModeNames) {
  EXPECT_EQ(browser_mode_named("expression"), BrowserMode::Expression);
  EXPECT_EQ(browser_mode_named("statement"), BrowserMode::Statement);
  // Names must match exactly: another case, a trailing space, an empty name or a shortened one is
  // an error and not a default mode.
  for (const char* bad : {"Expression", "", "statement ", "expr"}) {
    auto r = analyze_browser_source("a", std::string_view(bad));
    // Stops the test here on success, because the next lines read the error.
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind, ErrorKind::Value);
    EXPECT_EQ(r.error().message, std::string("unknown browser analysis mode: ") + bad);
  }
}

// A name escaped in the source is reported by its decoded name over the
// bytes as written.
TEST(BrowserSource, EscapedNameKeepsWrittenRange) {
  // The escape is six bytes in the source and the `b` one more, hence the range {0, 7} for a name
  // of two letters.
  auto got = analyze_browser_source("\\u0061b + 1", BrowserMode::Expression);
  ASSERT_TRUE(got.analysed);
  EXPECT_EQ(got.identifiers, (std::vector<IdentifierUse>{{"ab", {0, 7}}}));
}

}  // namespace
}  // namespace zelvo::script
