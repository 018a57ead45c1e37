// Template parse errors: placing messages in the root source, span rendering,
// rule checks on matches, and the diagnostic record.
#include <gtest/gtest.h>

#include "template_grammar/tests/error_text.h"
#include "template_grammar/grammar.h"
#include "template_grammar/parse_error.h"

namespace zelvo::grammar {
namespace {

// Offsets count bytes from 0 and the end is exclusive, while lines and columns count from 1. The
// span 2 to 6 covers "<div" without its ">", so the end column is 7 and the underline is 7 - 3 = 4
// characters wide.
TEST(ParseError, SpanErrorsUnderlineTheirSpan) {
  GrammarError e = grammar_error_from_span("ab<div>cd", 2, 6, "Bad tag");
  EXPECT_TRUE(e.is_span());
  EXPECT_EQ(e.end_line_col, (ast::LineCol{1, 7}));
  EXPECT_EQ(render_grammar_error(e),
            " --> 1:3\n"
            "  |\n"
            "1 | ab<div>cd\n"
            "  |   ^--^\n"
            "  |\n"
            "  = Bad tag");
  // Spans of one and two characters.
  EXPECT_EQ(render_grammar_error(grammar_error_from_span("abc", 1, 2, "m")),
            " --> 1:2\n  |\n1 | abc\n  |  ^\n  |\n  = m");
  // The underline has a "^" at each end and dashes only between them, so two characters leave no
  // room for a dash.
  EXPECT_EQ(render_grammar_error(grammar_error_from_span("abc", 1, 3, "m")),
            " --> 1:2\n  |\n1 | abc\n  |  ^^\n  |\n  = m");
}

TEST(ParseError, SpanEndingJustAfterALineBreak) {
  // The end is shown on the line that the break closes, one column after it,
  // and the span also takes the next line as its continued line.
  GrammarError e = grammar_error_from_span("ab\ncd", 0, 3, "m");
  EXPECT_EQ(e.end_line_col, (ast::LineCol{1, 4}));
  // The three escaped bytes are the UTF-8 form of U+240A, the visible symbol for a line feed.
  EXPECT_EQ(e.line, "ab\xE2\x90\x8A");  // visual: the span ends with a line feed
  ASSERT_TRUE(e.continued_line.has_value());
  EXPECT_EQ(*e.continued_line, "cd");
  EXPECT_EQ(render_grammar_error(e),
            " --> 1:1\n"
            "  |\n"
            "1 | ab\xE2\x90\x8A\n"
            "1 | cd\n"
            "  | ^-^\n"
            "  |\n"
            "  = m");
  // An end at offset 0 is reported at line 1, column 2.
  EXPECT_EQ(grammar_error_from_span("ab", 0, 0, "m").end_line_col, (ast::LineCol{1, 2}));
}

TEST(ParseError, SpansOverSeveralLines) {
  GrammarError e = grammar_error_from_span("a\nbb\ncc\nddd\ne", 2, 10, "m");
  EXPECT_EQ(e.start_line_col, (ast::LineCol{2, 1}));
  EXPECT_EQ(e.end_line_col, (ast::LineCol{4, 3}));
  EXPECT_EQ(e.line, "bb");
  ASSERT_TRUE(e.continued_line.has_value());
  EXPECT_EQ(*e.continued_line, "ddd\xE2\x90\x8A");  // not visual: the last line is visualised
  // Only the first and last line are printed; "..." stands for the skipped line "cc".
  EXPECT_EQ(render_grammar_error(e),
            " --> 2:1\n"
            "  |\n"
            "2 | bb\n"
            "  | ...\n"
            "4 | ddd\xE2\x90\x8A\n"
            "  | ^^\n"
            "  |\n"
            "  = m");
}

// The root has four bytes, with the two-byte character at 1 and 2. A range gets a place only if it
// is ordered, lies within the root and cuts no character.
TEST(ParseError, RootRangeErrorFallsBackToAValueError) {
  std::string root = "a\xC3\xA9z";
  EXPECT_TRUE(parse_error_has_place(root_range_error(root, 1, 3, "m")));
  EXPECT_TRUE(parse_error_has_place(root_range_error(root, 0, 4, "m")));
  // In turn: a reversed range, an end inside the two-byte character, and an end one past the root.
  for (auto [start, end] : {std::pair<std::uint64_t, std::uint64_t>{3, 1}, {1, 2}, {0, 5}}) {
    Error e = root_range_error(root, start, end, "bare message");
    EXPECT_EQ(e.code, kParseValueCode) << start << ".." << end;
    EXPECT_EQ(testing::rendered_block(e), "bare message");
  }
  // input_range_error moves the range by the offset, saturating instead of wrapping.
  Error moved = input_range_error(root, 1, 0, 2, "m");
  ASSERT_TRUE(parse_error_has_place(moved));
  EXPECT_EQ(moved.range->start, 1u);
  EXPECT_EQ(moved.range->end, 3u);
  // With wrapping, the sums would be 0 and 1, a valid range over "a", and the error would point at
  // the wrong place. Saturated sums stay far outside the root and give the value error.
  EXPECT_EQ(input_range_error(root, UINT64_MAX, 1, 2, "m").code, kParseValueCode);
}

TEST(ParseError, RelocatedGrammarFailure) {
  auto run = grammar_parse(Rule::template_, "a{#");
  ASSERT_FALSE(run.ok());
  std::string root = "xx\nya{#";
  Error e = relocate_grammar_error(
      root, 4, run.error(), "Failed to parse template: " + grammar_error_message(run.error()));
  ASSERT_TRUE(parse_error_has_place(e));
  // A failure at a position, unlike a span error, has an empty range.
  EXPECT_EQ(e.range->end, e.range->start);
  EXPECT_EQ(e.range->start, 5u);
  EXPECT_EQ(testing::start_line_col(e), (LineCol{2, 3}));
  EXPECT_EQ(testing::rendered_block(e),
            " --> 2:3\n  |\n2 | ya{#\n  |   ^---\n  |\n  = Failed to parse template: expected EOI or "
            "template_element");
  // The moved offset 5 lies outside a root of one byte, so only the message is left.
  EXPECT_EQ(relocate_grammar_error("a", 4, run.error(), "m").code, kParseValueCode);
}

TEST(ParseError, RuleChecksOnMatches) {
  auto run = grammar_parse(Rule::template_, "ab");
  ASSERT_TRUE(run.ok());
  // The single match on top is template_, and its first child is the element that covers both
  // bytes.
  GrammarMatch element = run->top_level().front().inner().front();
  EXPECT_TRUE(expect_rule(element, Rule::template_element).ok());
  // A failed check is placed over the whole match, here 0 to 2, and not at a single position.
  auto wrong = expect_rule(element, Rule::html_tag);
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(parse_error_has_place(wrong.error()));
  EXPECT_EQ(testing::grammar_message(wrong.error()), "Expected html_tag, got template_element");
  EXPECT_EQ(wrong.error().range->start, 0u);
  EXPECT_EQ(wrong.error().range->end, 2u);

  EXPECT_TRUE(expect_one_of_rules(element, {Rule::html_tag, Rule::template_element}).ok());
  // The message lists the accepted rules in the order in which they were passed.
  auto neither = expect_one_of_rules(element, {Rule::html_tag, Rule::text});
  ASSERT_FALSE(neither.ok());
  EXPECT_EQ(testing::grammar_message(neither.error()), "Expected one of [html_tag, text], got template_element");
}

TEST(ParseError, Diagnostics) {
  // An error without a place leaves all six position fields empty instead of filling them with
  // zeros.
  ast::ParseDiagnostic value = render_parse_diagnostic(parse_value_error("Bad options"));
  EXPECT_EQ(value.code, "zelvo.parse.value");
  EXPECT_EQ(value.message, "Parse error: Bad options");
  EXPECT_FALSE(value.start_index || value.end_index || value.start_line || value.start_column ||
               value.end_line || value.end_column);

  auto run = grammar_parse(Rule::template_, "a\n{#");
  ASSERT_FALSE(run.ok());
  ast::ParseDiagnostic position = render_parse_diagnostic(parse_error_from_grammar(run.error()));
  EXPECT_EQ(position.code, "zelvo.parse.syntax");
  EXPECT_EQ(position.message,
            "Parse error:  --> 2:1\n  |\n2 | {#\n  | ^---\n  |\n  = expected EOI or template_element");
  EXPECT_EQ(position.start_index, 2u);
  EXPECT_EQ(position.end_index, 2u);
  EXPECT_EQ(position.start_line, 2u);
  EXPECT_EQ(position.end_line, 2u);
  EXPECT_EQ(position.start_column, 1u);
  EXPECT_EQ(position.end_column, 1u);

  ast::ParseDiagnostic span = render_parse_diagnostic(root_range_error("ab\ncd", 1, 3, "m"));
  EXPECT_EQ(span.code, "zelvo.parse.syntax");
  EXPECT_EQ(span.start_index, 1u);
  EXPECT_EQ(span.end_index, 3u);
  EXPECT_EQ(span.start_column, 2u);
  EXPECT_EQ(span.end_line, 1u);
  EXPECT_EQ(span.end_column, 4u);
}

}  // namespace
}  // namespace zelvo::grammar
