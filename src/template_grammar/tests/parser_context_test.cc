// The parse context: tokens in root-source coordinates for plain, nested and
// projected parses, comment tokens, and the separation of template comments.
#include <gtest/gtest.h>

#include "template_ast/tests/tree_fixtures.h"
#include "template_grammar/tests/error_text.h"
#include "template_grammar/grammar.h"
#include "template_grammar/parser_context.h"

namespace zelvo::grammar {
namespace {

// The first match of `rule` in pre-order.
GrammarMatch find(const MatchTree& tree, Rule rule) {
  for (std::uint32_t i = 0; i < tree.entries().size(); ++i) {
    if (tree.entries()[i].rule == rule) return {tree.input(), tree.entries().data(), i};
  }
  ADD_FAILURE() << "no " << rule_name(rule);
  return {};
}

ast::Token token(std::string content, std::uint64_t start, std::uint64_t end, std::uint64_t line,
                 std::uint64_t column) {
  return {ast::testing::kept(std::move(content)), start, end, {line, column}};
}

// `t` with the line and column that the root's lines place it at.
ast::Token in_root(const ParserContext& context, ast::Token t) {
  t.set_line_col(t.line_col(&context.root_source->lines()));
  return t;
}

TEST(ParserContext, TokensOfAPlainParse) {
  std::string input = "ab\n  {{ x }}";
  ParserContext context = new_parser_context(input);
  auto tree = grammar_parse(Rule::template_, input);
  ASSERT_TRUE(tree.ok());
  auto t = token_for_pair(context, find(*tree, Rule::template_expression));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(in_root(context, *t), token("{{ x }}", 5, 12, 2, 3));

  // A two-byte character is one column.
  std::string accented = "\xC3\xA9{{ x }}";
  ParserContext c2 = new_parser_context(accented);
  auto tree2 = grammar_parse(Rule::template_, accented);
  ASSERT_TRUE(tree2.ok());
  EXPECT_EQ(token_for_pair(c2, find(*tree2, Rule::template_expression))->line_col(&c2.root_source->lines()),
            (ast::LineCol{1, 2}));
  EXPECT_EQ(token_for_pair(c2, find(*tree2, Rule::template_expression))->start_index, 2u);
}

TEST(ParserContext, LineBreaksForTokens) {
  // After "\r\n" a new line starts; after a lone "\r" the column just grows.
  std::string input = "a\r\nb\rc{{ x }}";
  ParserContext context = new_parser_context(input);
  auto tree = grammar_parse(Rule::template_, input);
  ASSERT_TRUE(tree.ok());
  const utf8::LineIndex& lines = context.root_source->lines();
  EXPECT_EQ(token_for_pair(context, find(*tree, Rule::template_expression))->line_col(&lines),
            (ast::LineCol{2, 4}));
  // Between the "\r" and the "\n" of a pair: the line of the "\r", one column on.
  EXPECT_EQ(root_source_token(input, 2, 3)->line_col(&lines), (ast::LineCol{1, 3}));
}

TEST(ParserContext, TokensOfANestedParseAreInRootCoordinates) {
  // A value token starting at byte 40, line 3, column 12 of the root.
  std::string root(20, 'a');
  root.append("\n").append(7, 'b').append("\n").append(11, 'c').append("<b x=y>{{ v }}</b>");
  ParserContext parent = new_parser_context(root);
  ASSERT_EQ(root.substr(40, 4), "<b x");
  ast::Token value = token(root.substr(40), 40, root.size(), 3, 12);
  ParserContext nested = nested_parser_context(parent, value);
  EXPECT_EQ(nested.root_source, parent.root_source);
  EXPECT_EQ(nested.span_claims, parent.span_claims);
  EXPECT_EQ(nested.nested_template_variables, parent.nested_template_variables);

  auto tree = grammar_parse(Rule::template_, value.content);
  ASSERT_TRUE(tree.ok());
  auto t = token_for_pair(nested, find(*tree, Rule::template_expression));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(in_root(nested, *t), token("{{ v }}", 47, 54, 3, 19));
  // What a nested build records is visible to the outer parse.
  nested.span_claims->insert({"provider", 1});
  EXPECT_EQ(parent.span_claims->count({"provider", 1}), 1u);
}

TEST(ParserContext, EmptyRootUsesLocalTokensMovedByTheOrigins) {
  ParserContext context = new_parser_context("");
  auto tree = grammar_parse(Rule::template_, "");
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(*token_for_pair(context, tree->top_level().front()), token("", 0, 0, 1, 1));

  context.source_offset = 7;
  context.line_origin = 2;
  context.column_origin = 4;
  EXPECT_EQ(*token_for_pair(context, tree->top_level().front()), token("", 7, 7, 3, 5));
}

TEST(ParserContext, LocalTokensOfASeparateParse) {
  auto tree = grammar_parse(Rule::fill_data_pattern, "{\n  a as b }");
  ASSERT_TRUE(tree.ok());
  const ast::Token t = pair_local_token(find(*tree, Rule::fill_data_field));
  const utf8::LineIndex lines("{\n  a as b }");
  EXPECT_FALSE(t.has_own_line_col());
  EXPECT_EQ(t.line_col(&lines), (ast::LineCol{2, 3}));
  EXPECT_EQ(t, token("a as b", 4, 10, 2, 3));
}

TEST(ParserContext, InvalidRangesAreValueErrorsOrInternalFaults) {
  std::string root = "a\xC3\xA9";
  auto bad = root_source_token(root, 2, 3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, kParseValueCode);
  EXPECT_EQ(testing::rendered_block(bad.error()), "Invalid UTF-8 token range in root template: 2..3");
  EXPECT_FALSE(root_source_token(root, 3, 1).ok());
  EXPECT_FALSE(root_source_token(root, 0, 4).ok());

  // A match placed outside the root by a broken context is an internal fault.
  ParserContext context = new_parser_context(root);
  context.source_offset = 2;
  auto tree = grammar_parse(Rule::template_, "ab");
  ASSERT_TRUE(tree.ok());
  auto fault = token_for_pair(context, tree->top_level().front());
  ASSERT_FALSE(fault.ok());
  EXPECT_EQ(fault.error().kind, ErrorKind::Internal);
  EXPECT_EQ(fault.error().message,
            "Grammar match ranges must remain valid in the original root source: Invalid UTF-8 "
            "token range in root template: 2..4");
}

TEST(ParserContext, CommentValueTokens) {
  ast::Token t = token("{#\n é #}", 10, 19, 4, 6);
  ast::Token inner = comment_value_token(t, 2, 2);
  EXPECT_EQ(inner, token("\n \xC3\xA9 ", 12, 17, 4, 8));
  EXPECT_EQ(comment_value_token(token("{##}", 0, 4, 1, 1), 2, 2), token("", 2, 2, 1, 3));
  // Too short, or a cut inside a character: unchanged.
  EXPECT_EQ(comment_value_token(token("{#", 0, 2, 1, 1), 2, 2), token("{#", 0, 2, 1, 1));
  EXPECT_EQ(comment_value_token(token("\xC3\xA9xx", 0, 4, 1, 1), 1, 0), token("\xC3\xA9xx", 0, 4, 1, 1));
}

TEST(ParserContext, CollectPairCommentsSeparatesTemplateComments) {
  // In a tag: trailing spacing matches hold comments A and B, and a
  // spacing_with_whitespace match keeps its comment inside.
  std::string input = "<a{# W #} x {# A #} {# B #}>";
  ParserContext context = new_parser_context(input);
  auto tree = grammar_parse(Rule::template_, input);
  ASSERT_TRUE(tree.ok());
  GrammarMatch tag = find(*tree, Rule::html_start_tag);
  ArenaList<ast::Comment> comments;
  auto rest = collect_pair_comments(context, tag.inner(), comments);
  ASSERT_TRUE(rest.ok());
  std::vector<Rule> rules;
  for (GrammarMatch m : *rest) rules.push_back(m.rule());
  EXPECT_EQ(rules, (std::vector<Rule>{Rule::html_tag_name, Rule::spacing_with_whitespace,
                                      Rule::html_attribute}));
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(in_root(context, comments[0].token), token("{# A #}", 12, 19, 1, 13));
  EXPECT_EQ(in_root(context, comments[0].value), token(" A ", 14, 17, 1, 15));
  EXPECT_EQ(comments[1].token.content, "{# B #}");
}

TEST(ParserContext, StructureErrorsArePlacedOverTheMatch) {
  std::string root = "xx<z-raw>";
  ParserContext context = new_parser_context(root);
  context.source_offset = 2;
  auto tree = grammar_parse(Rule::template_, "<z-raw>");
  ASSERT_TRUE(tree.ok());
  Error e = match_error(context, find(*tree, Rule::html_tag), std::string(kRawWithoutEndTag));
  ASSERT_TRUE(parse_error_has_place(e));
  EXPECT_EQ(e.range->start, 2u);
  EXPECT_EQ(e.range->end, 9u);
  EXPECT_EQ(testing::grammar_message(e), "html_raw should contain html_raw_end_tag");
}

}  // namespace
}  // namespace zelvo::grammar
