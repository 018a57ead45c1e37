// Errors of failed runs: position, line and column, line text, rendering.
#include <gtest/gtest.h>

#include "template_grammar/grammar.h"

namespace zelvo::grammar {
namespace {

GrammarError failure(std::string_view input, Rule start = Rule::template_) {
  auto result = grammar_parse(start, input);
  EXPECT_FALSE(result.ok()) << input;
  return result.ok() ? GrammarError{} : result.error();
}

TEST(GrammarErrors, FailedRunRendersAtItsPosition) {
  GrammarError e = failure("a{#");
  EXPECT_EQ(e.start, 1u);
  EXPECT_EQ(e.end, 1u);
  EXPECT_FALSE(e.is_span());
  EXPECT_EQ(e.positives, (std::vector<Rule>{Rule::EOI, Rule::template_element}));
  EXPECT_TRUE(e.negatives.empty());
  EXPECT_EQ(render_grammar_error(e),
            " --> 1:2\n"
            "  |\n"
            "1 | a{#\n"
            "  |  ^---\n"
            "  |\n"
            "  = expected EOI or template_element");
}

TEST(GrammarErrors, LineAndColumnCountCharactersAndIgnoreLoneCarriageReturns) {
  // "é" is one column; a lone "\r" is an ordinary character; "\r\n" is one break.
  GrammarError e = failure("\xC3\xA9\r{#");
  EXPECT_EQ(e.start, 3u);
  EXPECT_EQ(e.start_line_col, (ast::LineCol{1, 3}));
  EXPECT_EQ(e.line, "\xC3\xA9{#");  // the line is shown without its line breaks

  e = failure("ab\r\n\tc{#");
  EXPECT_EQ(e.start_line_col, (ast::LineCol{2, 3}));
  EXPECT_EQ(render_grammar_error(e),
            " --> 2:3\n"
            "  |\n"
            "2 | \tc{#\n"
            "  | \t ^---\n"
            "  |\n"
            "  = expected EOI or template_element");
}

TEST(GrammarErrors, ErrorOnALineBreakShowsTheBreak) {
  // On a line feed or carriage return the line is shown with its breaks made
  // visible; elsewhere without them. A line feed belongs to the line it closes.
  EXPECT_EQ(grammar_error_at_position("ab\ncd", 2, "m").line, "ab\xE2\x90\x8A");
  EXPECT_EQ(grammar_error_at_position("ab\ncd", 3, "m").line, "cd");
  EXPECT_EQ(grammar_error_at_position("a\r\nb", 1, "m").line, "a\xE2\x90\x8D\xE2\x90\x8A");
  EXPECT_EQ(grammar_error_at_position("a\r\nb", 0, "m").line, "a");
  // A run failing at the end of a text that ends with a line feed: an empty line.
  GrammarError e = failure("{{ x \n");
  EXPECT_EQ(e.start, 6u);
  EXPECT_EQ(e.start_line_col, (ast::LineCol{2, 1}));
  EXPECT_EQ(e.line, "");
}

TEST(GrammarErrors, WideLineNumbersWidenTheGutter) {
  std::string input(9, '\n');
  input += "x{#";
  GrammarError e = failure(input);
  EXPECT_EQ(render_grammar_error(e),
            "  --> 10:2\n"
            "   |\n"
            "10 | x{#\n"
            "   |  ^---\n"
            "   |\n"
            "   = expected EOI or template_element");
}

TEST(GrammarErrors, MessageListsOfOneTwoAndMoreRules) {
  GrammarError e;
  e.positives = {Rule::text};
  EXPECT_EQ(grammar_error_message(e), "expected text");
  e.positives = {Rule::EOI, Rule::text, Rule::python_expr};
  EXPECT_EQ(grammar_error_message(e), "expected EOI, text, or python_expr");
  e.negatives = {Rule::html_tag};
  EXPECT_EQ(grammar_error_message(e), "unexpected html_tag; expected EOI, text, or python_expr");
  e.positives.clear();
  EXPECT_EQ(grammar_error_message(e), "unexpected html_tag");
  e.negatives.clear();
  EXPECT_EQ(grammar_error_message(e), "unknown parsing error");
}

TEST(GrammarErrors, NoRunOfTheTemplateRuleReportsNegatives) {
  for (std::string_view input : {"a{#", "<a b=>", "{{ x }", "</ div>", "<!-- open", "{# x"}) {
    EXPECT_TRUE(failure(input).negatives.empty()) << input;
  }
}

}  // namespace
}  // namespace zelvo::grammar
