// Template expressions, template comments, text and the Python expression scan.
#include <gtest/gtest.h>

#include <string>

#include "template_grammar/tests/test_util.h"

namespace zelvo::grammar::testing {
namespace {

// The python_expr match of the one template expression of `input`, with its
// inner matches, or the error.
std::string expr(std::string_view input) {
  // A test helper that follows the path template, first element, expression, python_expr. Only the
  // first element is looked at, so whatever follows it in the input goes unchecked.
  auto result = grammar_parse(Rule::template_, input);
  // Only the offset is given here, without the expected rules, so a failed parse shows up as a
  // mismatch with the expected tree and never reads an absent result.
  if (!result.ok()) return "error at " + std::to_string(result.error().start);
  // The input must not be empty: an empty template holds just EOI, which has no inner match for
  // the next line to take.
  GrammarMatch element = result->top_level().front().inner().front();
  GrammarMatch expression = element.inner().front();
  if (expression.rule() != Rule::template_expression) return "not an expression";
  return format_match(expression.inner().front());
}

// An expression ends at the first "}}" outside strings and nested braces, even within a "#"
// comment, which stops at "}}" or a line feed.
TEST(GrammarExpressions, WhereExpressionsEnd) {
  // Expected texts are raw literals, and format_match prints quotes, backslashes and line feeds
  // escaped, so one backslash in the input shows as two. Spaces after "{{" belong to no match,
  // while those before "}}" are python_other_char matches, hence the closing " " in most cases. A
  // backslash keeps a quote from closing 'it\'s', but the triple-quoted case still closes right
  // after its backslash.
  const Case cases[] = {
      {"{{ x }}", R"((python_expr (python_other_char "x") (python_other_char " ")))"},
      {"{{}}", R"((python_expr ""))"},
      {"{{   }}", R"((python_expr ""))"},
      {"{{ '}}' }}", R"((python_expr (python_str_single "'}}'") (python_other_char " ")))"},
      {"{{ \"a}}b\" }}", R"((python_expr (python_str_double "\"a}}b\"") (python_other_char " ")))"},
      {"{{ {'a': 1}['a'] }}",
       R"((python_expr (python_expr (python_str_single "'a'") (python_other_char ":") )"
       R"((python_other_char " ") (python_other_char "1")) (python_other_char "[") )"
       R"((python_str_single "'a'") (python_other_char "]") (python_other_char " ")))"},
      {"{{ x # note }}", R"((python_expr (python_other_char "x") (python_other_char " ") (python_comment "# note ")))"},
      {"{{ x # note\n+ 1 }}",
       R"((python_expr (python_other_char "x") (python_other_char " ") (python_comment "# note") )"
       R"((python_other_char "\n") (python_other_char "+") (python_other_char " ") (python_other_char "1") )"
       R"((python_other_char " ")))"},
      {"{{ '''a\\''' }}", R"((python_expr (python_str_triple_single "'''a\\'''") (python_other_char " ")))"},
      {"{{ \"\"\"a\"b\"\"\" }}", R"((python_expr (python_str_triple_double "\"\"\"a\"b\"\"\"") (python_other_char " ")))"},
      {"{{ 'it\\'s' }}", R"((python_expr (python_str_single "'it\\'s'") (python_other_char " ")))"},
      {"{{ 'a\\\\' }}", R"((python_expr (python_str_single "'a\\\\'") (python_other_char " ")))"},
      {"{{ 'a\nb' }}", R"((python_expr (python_str_single "'a\nb'") (python_other_char " ")))"},
      // An unclosed quote is an ordinary character.
      {"{{ 'abc }}",
       R"((python_expr (python_other_char "'") (python_other_char "a") (python_other_char "b") )"
       R"((python_other_char "c") (python_other_char " ")))"},
      {"{{ é }}", R"((python_expr (python_other_char "é") (python_other_char " ")))"},
  };
  for (const Case& c : cases) EXPECT_EQ(expr(c.input), c.expected) << c.input;
}

TEST(GrammarExpressions, ElementsAroundExpressionsAndComments) {
  // The first closing delimiter wins: "{{ x }}}" leaves one "}" as text, and the comment ends at
  // the "#}" of the inner "{# b #}", since comments do not nest. Stray closers and single braces
  // stay inside one text match.
  const Case cases[] = {
      {"{{ x }}}", R"((template_expression (python_expr (python_other_char "x") (python_other_char " "))) (text "}"))"},
      {"{# a {# b #} c #}", R"((template_comment "{# a {# b #}") (text " c #}"))"},
      {"{##}", R"((template_comment "{##}"))"},
      {"x { y } z", R"((text "x { y } z"))"},
      {"x {{ y }} z",
       R"((text "x ") (template_expression (python_expr (python_other_char "y") (python_other_char " "))) (text " z"))"},
      {"a > b }} #} c", R"((text "a > b }} #} c"))"},
      {"a<", R"((text "a<"))"},
  };
  for (const Case& c : cases) EXPECT_EQ(elements(c.input), c.expected) << c.input;
}

TEST(GrammarExpressions, UnfinishedExpressionsAndCommentsFail) {
  // In "{{ x }" the lone "}" sits at offset 5. In the second case the string covers offsets 3 to
  // 13, "s" is at 14, and the missing "}}" is noticed at 15, the end of the input.
  const Case cases[] = {
      // A single "}" ends the expression and "}}" is missing.
      {"{{ x }", "error at 5: expected python_comment, python_str_triple_double, "
                 "python_str_triple_single, python_str_double, python_str_single, or python_other_char"},
      // The quote before "s" closes a string that takes in the "}}".
      {"{{ 'abc }} it's", "error at 15: expected python_comment, python_str_triple_double, "
                          "python_str_triple_single, python_str_double, python_str_single, or "
                          "python_other_char"},
      // At offset 0 the start rule's own attempt replaces those of EOI and
      // template_element, since all three began there.
      {"{# open", "error at 0: expected template"},
      {"a{#", "error at 1: expected EOI or template_element"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.input), c.expected) << c.input;
}

TEST(GrammarExpressions, BraceNestingIsBoundedByAnOrdinaryError) {
  // The "{{ " lead does not count towards the limit, so exactly kMaxBraceNesting inner braces
  // still parse.
  std::string deep = "{{ " + std::string(kMaxBraceNesting, '{') + std::string(kMaxBraceNesting, '}') + " }}";
  EXPECT_TRUE(grammar_parse(Rule::template_, deep).ok());

  // The braces are balanced, so depth is the one reason for this parse to fail.
  std::string too_deep =
      "{{ " + std::string(kMaxBraceNesting + 1, '{') + std::string(kMaxBraceNesting + 1, '}') + " }}";
  auto result = grammar_parse(Rule::template_, too_deep);
  ASSERT_FALSE(result.ok());
  // The limit is reported as a message of its own, not as lists of expected rules.
  EXPECT_EQ(result.error().variant, GrammarError::Variant::Message);
  // The error is placed on the first brace over the limit: three characters of lead plus 200
  // accepted braces give offset 203.
  EXPECT_EQ(result.error().start, 3u + kMaxBraceNesting);
  // The number is spelled out here, so changing kMaxBraceNesting means changing this text too.
  EXPECT_EQ(grammar_error_message(result.error()), "braces nested more than 200 levels deep");

  // Far deeper input must not exhaust the stack either.
  std::string huge = "{{ " + std::string(1'000'000, '{');
  // The braces are never closed, so failure is certain anyway; what counts is that the call
  // returns.
  EXPECT_FALSE(grammar_parse(Rule::template_, huge).ok());
}

// No time is measured: a slow search shows only as a very long run, and the checks below cover
// just success or failure.
TEST(GrammarExpressions, RepeatedFailingSearchesStayLinear) {
  // Each of these makes many rule attempts search to the end of the input; a
  // search that forgot its answer would take quadratic time (minutes here).
  const std::size_t n = 200'000;
  // Each backslash escapes the quote after it, so no string ever closes and a search from any
  // quote runs to the end.
  std::string escaped_quotes = "{{ ";
  for (std::size_t i = 0; i < n; ++i) escaped_quotes += "'\\";
  // With no "-->" anywhere, each piece falls back to a declaration ending at its ">".
  std::string open_comments;
  for (std::size_t i = 0; i < n / 4; ++i) open_comments += "<!--x>";
  std::string open_scripts;
  for (std::size_t i = 0; i < n / 8; ++i) open_scripts += "<script>";
  // Read as a script body, the "{{" never finds its "}}" because the "#" comment swallows the
  // rest; read as ordinary content, each piece is a start tag and an HTML comment.
  std::string unclosed_in_script;
  for (std::size_t i = 0; i < n / 16; ++i) unclosed_in_script += "<script><!-- {{ # -->";
  std::string open_raws;
  for (std::size_t i = 0; i < n / 8; ++i) open_raws += "<z-raw>";
  // The 50,000 triple quotes pair up into strings, but no "}}" follows them.
  std::string triple_quotes = "{{ ";
  for (std::size_t i = 0; i < n / 4; ++i) triple_quotes += "x'''";

  // The first and last inputs fail because their expression is never closed; the four between
  // parse by falling back to ordinary tags, declarations and comments.
  EXPECT_FALSE(grammar_parse(Rule::template_, escaped_quotes).ok());
  EXPECT_TRUE(grammar_parse(Rule::template_, open_comments).ok());
  EXPECT_TRUE(grammar_parse(Rule::template_, open_scripts).ok());
  EXPECT_TRUE(grammar_parse(Rule::template_, unclosed_in_script).ok());
  EXPECT_TRUE(grammar_parse(Rule::template_, open_raws).ok());
  EXPECT_FALSE(grammar_parse(Rule::template_, triple_quotes).ok());
}

}  // namespace
}  // namespace zelvo::grammar::testing
