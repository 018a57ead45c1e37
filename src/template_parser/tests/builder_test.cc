// The element walk: structure, positions, comments, used variables, raw
// elements and text containers, and the errors of tag pairing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "template_parser/tests/test_support.h"

namespace zelvo::parser {
namespace {

using testing::Case;
using testing::error_of;
using testing::names;
using testing::outline;
using testing::outline_of;
using testing::parse_placed;

const ast::NodeWithBody& body_node(const ast::Template& t, std::size_t i) {
  return ast::get<ast::NodeWithBody>(*ast::node_of(t.elements.at(i)));
}

std::string comment_values(std::span<const ast::Comment> comments) {
  std::string out;
  for (const ast::Comment& c : comments) out += "[" + std::string(c.value.content) + "]";
  return out;
}

TEST(TreeBuilder, Structure) {
  const Case cases[] = {
      {"", ""},
      {"plain text", "\"plain text\""},
      {"<div class=\"a\">hi {{ name }}</div>",
       "(div class=\"a\":S ?name | \"hi \" {{name ?name}})"},
      // End-tag names match ASCII case-insensitively; void elements need no end tag.
      {"<div><BR><img src=x></DIV>", "(div | (BR/) (img src=\"x\":S/))"},
      {"<br/><p/>", "(br/) (p/)"},
      {"<!DOCTYPE html><?xml v?>", "\"<!DOCTYPE html>\" \"<?xml v?>\""},
      {"<p><!-- c --></p>", "(p | \"<!-- c -->\")"},
      // Raw bodies stay one text; nothing inside them is built.
      {"<z-raw>{{ x }}<b>{# c #}</z-raw>", "(z-raw | \"{{ x }}<b>{# c #}\")"},
      // Text containers: text runs and expressions, comments leave no element.
      {"<script>var x = {{ y }};</script>", "(script ?y | \"var x = \" {{y ?y}} \";\")"},
      {"<style>a{# c #}b</style>", "(style | \"a\" \"b\")"},
      {"<title z-for=\"t in ts\">{{ t }}{{ u }}</title>",
       "(title z-for=\"t in ts\":E[ts] +t ?u,ts | {{t ?t}} {{u ?u}})"},
      // Template comments produce no element, also inside an element.
      {"a{# c #}b<p>{# d #}</p>", "\"a\" \"b\" (p | )"},
  };
  for (const Case& c : cases) EXPECT_EQ(outline_of(c.input), c.expected) << c.input;
}

// A parsed tree holds the source its tokens view: the caller's text may go
// as soon as the parse returns, and copies of the tree and of its records read
// the same texts as long as one copy of the tree lives.
TEST(TreeBuilder, TreeHoldsTheSourceItsTokensView) {
  std::string input = "<div class=\"a\">hi {{ name_of_a_long_variable }}</div>";
  auto tree = parse_placed(input);
  ASSERT_TRUE(tree.ok());
  const std::string expected = outline(*tree);
  input.assign(input.size(), '#');
  input.shrink_to_fit();
  input = std::string();
  EXPECT_EQ(outline(*tree), expected);

  std::optional<ast::Template> copy(*tree);
  ast::NodeWithBody div = body_node(*copy, 0);
  *tree = ast::Template();
  EXPECT_EQ(div.start_tag.attrs.at(0).inner_value()->content, "a");
  EXPECT_EQ(div.used_variables().at(0).content, "name_of_a_long_variable");
  EXPECT_EQ(outline(*copy), expected);
}

// Input that is not UTF-8 is refused as a whole with a value error, whatever
// the bytes around the bad one would have built (it used to surface as a broken
// token range, an internal fault).
TEST(TreeBuilder, InvalidUtf8IsAValueError) {
  const char* inputs[] = {
      "\xC0\x80",                              // overlong NUL
      "<div>\xFF</div>",
      "{{ '\xED\xA0\x80' }}",                  // surrogate
      "<!--\xC3\xA9<div>\xA9\xA9</script>\"",   // once an internal fault
      "x{{ x }}<div><script><script>\xA9</div>",
      "ab\xF0\x9F",                             // cut off at the end
  };
  for (const char* input : inputs) {
    auto t = parse_placed(input);
    ASSERT_FALSE(t.ok()) << input;
    EXPECT_EQ(t.error().code, grammar::kParseValueCode) << input;
    EXPECT_NE(t.error().message.find("is not valid UTF-8"), std::string::npos) << input;
  }
  auto t = parse_placed("<div>\xFF</div>");
  EXPECT_EQ(grammar::testing::rendered_block(t.error()),
            "Template source is not valid UTF-8: byte 5 does not start a well-formed character");
  // A projected parse checks its text and its root alike.
  ast::ParseOptions options;
  options.root_source = std::string("ok \xC3");
  options.source_offset = 0;
  auto projected = parse_projected_template("ok", lang::HostLanguage::Python, nullptr, options);
  ASSERT_FALSE(projected.ok());
  EXPECT_EQ(projected.error().code, grammar::kParseValueCode);
  EXPECT_EQ(grammar::testing::rendered_block(projected.error()),
            "Root source is not valid UTF-8: byte 3 does not start a well-formed character");
}

TEST(TreeBuilder, EmptyTemplateHasFourEmptyLists) {
  auto t = parse_placed("");
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->elements.empty() && t->comments().empty() && t->used_variables.empty() &&
              t->slots().empty());
}

TEST(TreeBuilder, TokensCarryRootPositions) {
  auto t = parse_placed("ab\n  {{ x }}\n\xC3\xA9<b>{{ y }}</b>");
  ASSERT_TRUE(t.ok());
  const auto& expr = *ast::payload<ast::Expr>(t->elements.at(1));
  EXPECT_EQ(expr.token, (ast::Token{"{{ x }}", 5, 12, {2, 3}}));
  EXPECT_EQ(expr.value, (ast::Token{"x ", 8, 10, {2, 6}}));
  ASSERT_EQ(expr.used_variables.size(), 1u);
  EXPECT_EQ(expr.used_variables[0], (ast::Token{"x", 8, 9, {2, 6}}));
  // After a two-byte character the column counts characters.
  const ast::NodeWithBody& b = body_node(*t, 3);
  EXPECT_EQ(b.start_tag.token, (ast::Token{"<b>", 15, 18, {3, 2}}));
  EXPECT_EQ(b.end_tag.name(), (ast::Token{"b", 27, 28, {3, 14}}));
  EXPECT_EQ(b.used_variables().at(0), (ast::Token{"y", 21, 22, {3, 8}}));
}

TEST(TreeBuilder, ExpressionPositionsOnLaterLinesKeepTheirColumn) {
  auto t = parse_placed("\n\n         {{ a +\n  b }}");
  ASSERT_TRUE(t.ok());
  const auto& expr = *ast::payload<ast::Expr>(t->elements.at(1));
  EXPECT_EQ(expr.used_variables.at(0).line_col(nullptr), (ast::LineCol{3, 13}));
  EXPECT_EQ(expr.used_variables.at(1).line_col(nullptr), (ast::LineCol{4, 3}));
}

TEST(TreeBuilder, RepeatedExpressionsAndLoopsArePlacedWhereEachStands) {
  // The language is asked once per distinct text; every occurrence still gets
  // its own positions.
  auto t = parse_placed("{{ a.b # c\n }}\n  {{ a.b # c\n }}<i z-for=\"x in a\"></i><i z-for=\"x in a\"></i>");
  ASSERT_TRUE(t.ok());
  const auto& first = *ast::payload<ast::Expr>(t->elements.at(0));
  const auto& second = *ast::payload<ast::Expr>(t->elements.at(2));
  EXPECT_EQ(first.used_variables.at(0), (ast::Token{"a", 3, 4, {1, 4}}));
  EXPECT_EQ(first.comments.at(0).value, (ast::Token{" c", 8, 10, {1, 9}}));
  EXPECT_EQ(second.used_variables.at(0), (ast::Token{"a", 20, 21, {3, 6}}));
  EXPECT_EQ(second.comments.at(0).value, (ast::Token{" c", 25, 27, {3, 11}}));
  const ast::NodeWithBody& loop1 = body_node(*t, 3);
  const ast::NodeWithBody& loop2 = body_node(*t, 4);
  EXPECT_EQ(loop1.introduced_variables().at(0), (ast::Token{"x", 41, 42, {4, 14}}));
  EXPECT_EQ(loop2.introduced_variables().at(0), (ast::Token{"x", 63, 64, {4, 36}}));
  EXPECT_EQ(loop2.used_variables().at(0), (ast::Token{"a", 68, 69, {4, 41}}));
}

TEST(TreeBuilder, CommentsLandInTheirTemplates) {
  // Template comments go to the root ahead of all others, wherever they stand;
  // an HTML comment goes to the body it stands in and then up with its node.
  auto t = parse_placed("<div><!-- h -->{# t #}</div>{# u #}");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(comment_values(t->comments()), "[ t ][ u ][ h ]");
  EXPECT_EQ(comment_values(body_node(*t, 0).body.comments()), "[ h ]");

  // A node's comments: body, end tag, attributes, then the start tag's own.
  auto n = parse_placed("<div {# s #} z-x=\"a # in attr\"><!-- b --></div {# e #}>");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(comment_values(body_node(*n, 0).comments()), "[ b ][ e ][ in attr][ s ]");
  // The empty comment's value lies two bytes after its start.
  auto e = parse_placed("x{##}");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->comments().at(0).value, (ast::Token{"", 3, 3, {1, 4}}));
}

TEST(TreeBuilder, UsedVariablesOfNodes) {
  // A z-for body's uses of the loop variable stay inside; outer ones go up,
  // every occurrence.
  auto t = parse_placed("<z-for each=\"x in xs\">{{ x }}{{ y }}{{ y }}</z-for>");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(names(body_node(*t, 0).used_variables()), "y,y,xs");
  EXPECT_EQ(names(t->used_variables), "y,y,xs");

  // An element carrying a z-for attribute: its other attributes do not report
  // the loop variables, its control-flow attributes do.
  auto li = parse_placed("<li z-for=\"x in xs\" z-if=\"x\" z-title=\"x + z\">{{ x }}</li>");
  ASSERT_TRUE(li.ok());
  EXPECT_EQ(names(body_node(*li, 0).used_variables()), "xs,x,z");
  EXPECT_EQ(names(li->used_variables), "xs,z");

  // A loop whose iterable reads its own target reports that read; the
  // template's list (gathered as nodes are finished) does not.
  auto self = parse_placed("<p><z-for each=\"x in x\"></z-for></p>");
  ASSERT_TRUE(self.ok());
  const ast::NodeWithBody& p = body_node(*self, 0);
  EXPECT_EQ(names(body_node(p.body, 0).used_variables()), "x");
  EXPECT_EQ(names(p.used_variables()), "x");
  EXPECT_EQ(names(self->used_variables), "");
}

TEST(TreeBuilder, TagPairingErrors) {
  const Case cases[] = {
      {"<div></span>", "Mismatched tags: expected closing tag '</div>', found '</span>' @5..12"},
      {"</p>", "Unexpected closing tag '</p>': no matching opening tag @0..4"},
      {"<div><span>", "Unclosed tag <span>: expected </span> before end of template @5..11"},
      {"<div class=a>", "Unclosed tag <div>: expected </div> before end of template @0..13"},
      {"<div></div class=\"x\">", "html_end_tag must not contain any attributes @11..20"},
      {"<z-raw/>",
       "Tag name 'z-raw' is reserved and cannot be used as a regular HTML tag. Use the special "
       "syntax instead. @1..6"},
      {"</z-raw>",
       "Tag name 'z-raw' is reserved and cannot be used as a regular HTML tag. Use the special "
       "syntax instead. @2..7"},
      {"<Z-RAW></Z-RAW>", "Zelvo component tag prefixes are lowercase. Write '<z-RAW>' instead of "
                          "'<Z-RAW>'. @1..6"},
      {"ab {{ a !! b }}", "Failed to parse expression: bad expression @6..13"},
      {"<div title=\"{{ x\"></div>", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input), c.expected) << c.input;
}

TEST(TreeBuilder, GrammarFailuresArePositioned) {
  auto r = parse_placed("ab\n</ div>");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(grammar::parse_error_has_place(r.error()));
  EXPECT_EQ(r.error().range->end, r.error().range->start);
  EXPECT_EQ(grammar::testing::grammar_message(r.error()),
            "Failed to parse template: expected html_tag_name");
  EXPECT_EQ(r.error().range->start, 5u);
  EXPECT_EQ(grammar::testing::start_line_col(r.error()), (LineCol{2, 3}));
}

// Elements are built while the grammar runs on: a grammar failure anywhere
// still wins over a build error ahead of it, and the first build error wins
// over later ones.
TEST(TreeBuilder, GrammarFailureLaterInTheTextWinsOverABuildError) {
  const Case cases[] = {
      {"</p>ab\n</ div>", "Failed to parse template: expected html_tag_name @9..9"},
      {"<div></span>{{ x }",
       "Failed to parse template: expected python_comment, python_str_triple_double, "
       "python_str_triple_single, python_str_double, python_str_single, or python_other_char "
       "@17..17"},
      {"{# a #}</p>{# b #}", "Unexpected closing tag '</p>': no matching opening tag @7..11"},
      {"<a></b>x</c>", "Mismatched tags: expected closing tag '</a>', found '</b>' @3..7"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input), c.expected) << c.input;
}

TEST(TreeBuilder, DeepNestingIsAnErrorNotACrash) {
  std::string ok, deep;
  for (std::size_t i = 0; i < kMaxElementDepth; ++i) ok += "<div>";
  for (std::size_t i = 0; i < kMaxElementDepth; ++i) ok += "</div>";
  auto fine = parse_placed(ok);
  ASSERT_TRUE(fine.ok()) << testing::describe(fine.error());

  for (std::size_t i = 0; i <= kMaxElementDepth; ++i) deep += "<div>";
  std::size_t last = deep.size() - 5;
  EXPECT_EQ(error_of(deep),
            "Tag '<div>' is nested too deeply: a template may nest at most 1024 elements. @" +
                std::to_string(last) + ".." + std::to_string(last + 5));

  // Nesting with control flow and components, closed properly, and far deeper
  // than the limit, also fails cleanly.
  std::string mixed;
  for (int i = 0; i < 50000; ++i) mixed += "<z-if cond=\"a\"><z-card>";
  EXPECT_NE(error_of(mixed).find("is nested too deeply"), std::string::npos);
}

}  // namespace
}  // namespace zelvo::parser
