// format_python_expression and its checks.
#include "python_format/expression_adapter.h"

#include <gtest/gtest.h>

#include "python_syntax/python_expression.h"

namespace zelvo::python_format {
namespace {

// Returns the formatted text, or "error: " and the message, so that a test can compare both
// outcomes as plain strings. A failure must also carry kFormatInvariantCode, checked here for
// every caller.
std::string run(std::string_view expression, std::size_t width, std::string_view nl = "\n") {
  auto r = format_python_expression(expression, width, nl);
  if (!r.ok()) {
    EXPECT_EQ(r.error().code, kFormatInvariantCode);
    return "error: " + r.error().message;
  }
  return *r;
}

TEST(ExpressionAdapter, FormatsAndCutsOut) {
  EXPECT_EQ(run("a+b", 80), "a + b");
  // At 18 characters the sum exceeds the width of 10, so it breaks before each operator, and the
  // parentheses that make the line breaks legal become part of the result.
  EXPECT_EQ(run("aaaa + bbbb + cccc", 10), "(\n  aaaa\n  + bbbb\n  + cccc\n)");
  EXPECT_EQ(run("f(a, b,)", 94), "f(\n  a,\n  b,\n)");
  EXPECT_EQ(run("user.name", 0), "user.name");
  EXPECT_EQ(run("a # note", 80), "a  # note");
  EXPECT_EQ(run(" x", 80), "x");
  // The line ending passed in does not show in the result: with "\r\n" or "\r" the expected lines
  // still end in "\n".
  EXPECT_EQ(run("aaaa + bbbb + cccc", 10, "\r\n"), "(\n  aaaa\n  + bbbb\n  + cccc\n)");
  EXPECT_EQ(run("aaaa + bbbb + cccc", 10, "\r"), "(\n  aaaa\n  + bbbb\n  + cccc\n)");
  EXPECT_EQ(run("(a+b)", 80), "a + b");
  EXPECT_EQ(run("(a, b)", 80), "a, b");
  EXPECT_EQ(run("(x for x in y)", 80), "(x for x in y)");
  EXPECT_EQ(run("(aaaa, bbbb)", 6), "(\n  aaaa,\n  bbbb,\n)");
  // The previous result fed back in must come out unchanged.
  EXPECT_EQ(run("(\n  aaaa,\n  bbbb,\n)", 6), "(\n  aaaa,\n  bbbb,\n)");
  EXPECT_EQ(run("f('''a\n    b''')", 80), "f(\n'''a\n    b'''\n)");
  EXPECT_EQ(run("(a + # c\n b)", 80), "(\n  a\n  +  # c\n  b\n)");
  // The two numbers differ on purpose: 0xcd comes right after the comment and keeps its spelling,
  // while the comma stands between 0xab and the comment, so its digits are upper-cased.
  EXPECT_EQ(run("[0xab, # c\n 0xcd]", 80), "[\n  0xAB,  # c\n  0xcd,\n]");
  EXPECT_EQ(run("f(a, # one\n  b)", 80), "f(\n  a,  # one\n  b,\n)");
  EXPECT_EQ(run("x((a # note\n))", 80), "x(\n  (\n    a  # note\n  )\n)");
  EXPECT_EQ(run("f(  # c\n a)", 80), "f(  # c\n  a\n)");
  EXPECT_EQ(run("[a,  # c\n]", 80), "[\n  a,  # c\n]");
  EXPECT_EQ(run("[\n  a  # c\n]", 80), "[\n  a  # c\n]");
}

TEST(ExpressionAdapter, OpaqueStrings) {
  EXPECT_EQ(run("t'{a}'+b", 80), "t'{a}' + b");
  EXPECT_EQ(run("f'{x!r:>{w}}'  'y'", 80), "f'{x!r:>{w}}' 'y'");
  EXPECT_EQ(run("f'{a[\"k\"]}'", 80), "f'{a[\"k\"]}'");
}

TEST(ExpressionAdapter, LineBreaksInsideTokensAreLineBreaks) {
  // A replacement field spread over lines ended by "\r": the token spans
  // lines whatever the line ending, and the result formats to itself.
  std::string once = run("elf.write(f\" {pr\ror\r\ro} \")", 100, "\r\n");
  // Each "\r" inside the literal becomes one "\n", so the pair "\r\r" gives an empty line.
  EXPECT_EQ(once, "elf.write(\nf\" {pr\nor\n\no} \"\n)");
  EXPECT_EQ(run(once, 100, "\r\n"), once);
}

TEST(ExpressionAdapter, WrapperModuleMode) {
  EXPECT_TRUE(python::parse_statement_module("x((\n  a  # c\n))\n").ok());
  EXPECT_TRUE(python::parse_statement_module("# c\n\nx\n\n# d\n").ok());
  // Rejected in turn: no statement, two statements, a semicolon without and with a second
  // statement, an assignment, an indented line and unclosed brackets.
  for (const char* bad : {"", "a\nb\n", "a;\n", "a; b\n", "a = 1\n", "  a\n", "x((\n"}) {
    EXPECT_FALSE(python::parse_statement_module(bad).ok()) << bad;
  }
}

TEST(ExpressionAdapter, Failures) {
  // rfind with position 0 can match only at the start, which makes this a prefix test; the detail
  // after the colon is left open.
  EXPECT_EQ(run("a\n+ b", 80).rfind(
                "error: Zelvo accepted a Python expression that the formatter provider rejected: ", 0),
            0u);
  EXPECT_EQ(run("", 80).rfind("error: Zelvo accepted a Python expression", 0), 0u);
}

TEST(ExpressionAdapter, SuppressionComments) {
  // A suppressed expression comes back byte for byte, outer spaces included.
  for (const char* e : {" a  +b # fmt: skip ", "a+b # fmt:off", "a+b  # fmt: on", "a+b # yapf:   disable",
                        "a+b # yapf: enable", "a+b # note # fmt: skip"}) {
    EXPECT_EQ(run(e, 80), e);
  }
  // Further text after the marker makes it an ordinary comment, so formatting goes ahead.
  EXPECT_EQ(run("a+b # fmt: skipping", 80), "a + b  # fmt: skipping");
  EXPECT_EQ(run("a+b # fmt: off now", 80), "a + b  # fmt: off now");
}

TEST(ExpressionAdapter, Dedent) {
  EXPECT_EQ(dedent("\n\n    a\n      b\n\n"), "a\n  b");
  EXPECT_EQ(dedent("\na\n  b\n"), "a\n  b");
  // The empty middle line does not count towards the common indent of two, and "\r\n" turns into
  // "\n".
  EXPECT_EQ(dedent("\r\n  a\r\n\r\n  b"), "a\n\nb");
  EXPECT_EQ(dedent(""), "");
}

TEST(ExpressionAdapter, CommentSignatures) {
  auto sigs = [](std::string_view text) {
    auto p = python::parse_python_expression(text);
    EXPECT_TRUE(p.ok()) << text;
    return collect_comment_signatures(text, p->tokens);
  };
  auto a = sigs("f(a, #  note \n b)");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].comment_text, "note");
  EXPECT_EQ(a[0].previous_token->second, ",");
  EXPECT_EQ(a[0].next_token->second, "b");
  EXPECT_TRUE(a[0].trailing);
  // Spacing and line breaks around the comment do not change its signature. The next two cases do:
  // in the first the neighbours are still "," and "b" but the comment has a line of its own, in
  // the second it follows "a" instead of the comma.
  EXPECT_EQ(a, sigs("f(a,  # note\n  b)"));
  EXPECT_NE(a, sigs("f(a,\n  # note\n  b)"));
  EXPECT_NE(a, sigs("f(a  # note\n , b)"));
  auto lone = sigs("# c\na");
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_FALSE(lone[0].previous_token);
  EXPECT_FALSE(lone[0].trailing);
}

}  // namespace
}  // namespace zelvo::python_format
