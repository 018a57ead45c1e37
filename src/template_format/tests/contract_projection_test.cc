// The contract projection: which differences between two template texts it
// lets through (whitespace that formatting may change) and which it keeps,
// the layout of its gaps, its failures and its debug listing.
#include "template_format/contract_projection.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/testing/small_stack.h"
#include "expression_lang/language.h"
#include "template_format/value_projection.h"
#include "template_parser/parser.h"

namespace zelvo::template_format {
namespace {

// A failed projection is recorded as a test failure and replaced by an empty one, so a table loop
// can go on to its next pair.
DocumentProjection project(std::string_view text) {
  auto p = build_contract_projection(text, ast::ParseOptions{});
  EXPECT_TRUE(p.ok()) << text << "\n" << (p.ok() ? "" : p.error().display());
  return p.ok() ? std::move(p).value() : DocumentProjection{};
}

// The marker for success matches no expected error prefix, so a text that projects by surprise
// fails the check and shows up in its message.
std::string error_of(std::string_view text) {
  auto p = build_contract_projection(text, ast::ParseOptions{});
  return p.ok() ? "(projected)" : p.error().display();
}

// Gives the tree alone, so that a test can alter it and pass it to `project_document` with the
// unaltered text.
ast::Template parse(std::string_view text) {
  auto t = parser::parse_template_ast(text, lang::language_backend(lang::HostLanguage::Python));
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? std::move(t).value() : ast::Template{};
}

// Two source texts to be projected separately and compared; the table they stand in decides
// whether equal or unequal is expected.
struct Pair {
  const char* a;
  const char* b;
};

// Texts that differ only where formatting may change them project equally.
TEST(ContractProjection, AllowedWhitespaceDifferencesKeepTheProjection) {
  // In the document edge pair both texts have whitespace at both ends, so those gaps are
  // structural on both sides. An edge with whitespace in one text and none in the other is a kept
  // difference and belongs in the next table. The two Python comment pairs likewise differ in the
  // spacing around the comment, while its neighbours and its line stay the same.
  const Pair cases[] = {
      // Whitespace inside a start tag, and the tag spread over lines.
      {R"(<div   class = "a"   id="b"  >x</div>)", R"(<div class="a" id="b">x</div>)"},
      {"<div class=\"a\"\n     id=\"b\">x</div>", R"(<div class="a" id="b">x</div>)"},
      {"<br   />", "<br/>"},
      // Structural gaps between block items, re-indented or newly broken.
      {"<div><p>a</p> <p>b</p></div>", "<div>\n  <p>a</p>\n  <p>b</p>\n</div>"},
      {"<ul>\n\n\n<li>a</li><li>b</li></ul>", "<ul>\n  <li>a</li>\n  <li>b</li>\n</ul>"},
      // Leading and trailing whitespace of the document may change, not appear.
      {"  <div></div>  \n\n", "\n<div></div>\n"},
      // Python: spacing, line breaks and grouping parentheses.
      {"{{a+b}}", "{{ a + b }}"},
      {"{{ f(x,\n  y) }}", "{{ f(x, y) }}"},
      {"{{ (a) }}", "{{ a }}"},
      {R"(<p z-if="a  and  b">x</p>)", R"(<p z-if="a and b">x</p>)"},
      {R"(<li z-for="x  in  xs">{{x}}</li>)", R"(<li z-for="x in xs">{{ x }}</li>)"},
      {R"(<z-for each="x in   xs">{{ x }}</z-for>)", R"(<z-for each="x in xs">{{ x }}</z-for>)"},
      {R"(<li #z-key="item . id">a</li>)", R"(<li #z-key="item.id">a</li>)"},
      // A Python comment moved with its neighbours, whitespace around it changed.
      {"{{ f(a,  # one\n  b) }}", "{{ f(a, # one\n b) }}"},
      // A nested template in an attribute: its own structural gaps.
      {R"(<z-card z-title="<><div> <p>a</p></div></>">x</z-card>)",
       "<z-card z-title=\"<><div>\n  <p>a</p>\n</div></>\">x</z-card>"},
      // Comments: the projected list ignores where a comment stands.
      {"<div>{# a #}<p>x</p></div>", "<div>\n  {# a #}\n  <p>x</p>\n</div>"},
  };
  // The expectation does not stop the loop, so one run reports all differing pairs. Both listings
  // are printed because the texts alone do not show which projected field differs.
  for (const Pair& c : cases) {
    EXPECT_EQ(project(c.a), project(c.b)) << c.a << "\n  vs\n" << c.b << "\n" << debug_listing(project(c.a))
                                          << "\n" << debug_listing(project(c.b));
  }
}

// Each kept thing changes the projection.
TEST(ContractProjection, KeptDifferencesChangeTheProjection) {
  // The three pairs with the comment "one" or "two" each change another part of its record. New
  // wording changes the text, moving it to its own line flips the same-line flag, and moving it
  // behind `b` changes its neighbouring tokens. The `PythonValues` test shows these records in
  // full.
  const Pair cases[] = {
      // Tag names, their case, end tags.
      {"<div>x</div>", "<span>x</span>"},
      {"<div>x</div>", "<DIV>x</DIV>"},
      {"<div>x</div>", "<div>x</DIV>"},
      {"<br/>", "<br>"},
      // Attribute keys, order, quotes, kinds and static values.
      {R"(<p class="a">x</p>)", R"(<p CLASS="a">x</p>)"},
      {R"(<p a="1" b="2">x</p>)", R"(<p b="2" a="1">x</p>)"},
      {R"(<p class="a">x</p>)", R"(<p class='a'>x</p>)"},
      {R"(<p class="a">x</p>)", R"(<p class=a>x</p>)"},
      {R"(<p class="a b">x</p>)", R"(<p class="a  b">x</p>)"},
      {R"(<input disabled>)", R"(<input disabled="">)"},
      // Text nodes, whitespace inside inline content included.
      {"<p>a b</p>", "<p>a  b</p>"},
      {"<p>a</p>", "<p> a</p>"},
      {"<div><b>x</b> text</div>", "<div>\n  <b>x</b> text\n</div>"},
      {"<div><span>a</span> <span>b</span></div>", "<div><span>a</span><span>b</span></div>"},
      // Verbatim bodies keep every gap.
      {"<pre><p>a</p></pre>", "<pre>\n<p>a</p>\n</pre>"},
      // A structural gap at the document edge may not appear or disappear.
      {"<div></div>", "<div></div>\n"},
      {"<div></div>", "\n<div></div>"},
      // Python: operands, operators, strings, comments and their placement.
      {"{{ a + b }}", "{{ a + c }}"},
      {"{{ a + b }}", "{{ a - b }}"},
      {"{{ 'x' }}", "{{ 'y' }}"},
      {"{{ f(a,  # one\n  b) }}", "{{ f(a,  # two\n  b) }}"},
      {"{{ f(a,  # one\n  b) }}", "{{ f(a,\n  # one\n  b) }}"},
      {"{{ f(a,  # one\n  b) }}", "{{ f(a, b  # one\n  ) }}"},
      {R"(<li z-for="x in xs">a</li>)", R"(<li z-for="y in xs">a</li>)"},
      {R"(<p z-if="a">x</p>)", R"(<p z-if="b">x</p>)"},
      // Fill bindings by their names.
      {R"(<z-card><z-fill name="body" data="{ rows }">x</z-fill></z-card>)",
       R"(<z-card><z-fill name="body" data="{ items }">x</z-fill></z-card>)"},
      // Nested templates: their text, their fragment wrapper, their own gaps.
      {R"(<z-card z-title="<><b>a</b></>">x</z-card>)", R"(<z-card z-title="<><b>b</b></>">x</z-card>)"},
      {R"(<z-card z-title="<><b>a</b></>">x</z-card>)", R"(<z-card z-title="<b>a</b>">x</z-card>)"},
      {R"(<z-card z-title="<><b>a</b> <i>c</i></>">x</z-card>)",
       R"(<z-card z-title="<><b>a</b><i>c</i></>">x</z-card>)"},
      // Comments: text, kind, and a comment's place among attributes.
      {"{# a #}<div></div>", "{# b #}<div></div>"},
      {"<!-- a --><div></div>", "{# a #}<div></div>"},
      {R"(<p a="1" {# c #} b="2">x</p>)", R"(<p a="1" b="2" {# c #}>x</p>)"},
      // Items gained or lost.
      {"<div><p>a</p></div>", "<div><p>a</p><p>a</p></div>"},
      {"<div>{{ x }}</div>", "<div></div>"},
  };
  // An equal pair here would mean that such a change to a template passes unnoticed. A text that
  // fails to project yields an empty projection, which could satisfy the inequality by accident;
  // the expectation inside `project` is what reports that case.
  for (const Pair& c : cases) {
    EXPECT_NE(project(c.a), project(c.b)) << c.a << "\n  vs\n" << c.b;
  }
}

// Reads a text item, a gap or an attribute value out of a projection.
const BodyProjection& body_of(const DocumentProjection& d, std::size_t node) {
  // `node` indexes the document's flat node list, where an outer element comes before its
  // children: in `<div><p>` the div is 0 and the p is 1. The body index is dereferenced unchecked,
  // so the node must have a body, which `<br/>` does not. The result refers into `d`, which must
  // outlive it.
  return d.bodies[*d.nodes[node].body];
}
// A body refers to a run of items held by the document, so `b` must come from the same `d`. The
// copy into a vector gives the tests size, indexing and printing.
std::vector<BodyItem> items(const DocumentProjection& d, const BodyProjection& b) {
  const auto run = d.items_of(b);
  return {run.begin(), run.end()};
}
// There is one gap more than there are items: gap i stands before item i, and the last gap follows
// the last item.
std::vector<GapLayout> gaps(const DocumentProjection& d, const BodyProjection& b) {
  const auto run = d.gaps_of(b);
  return {run.begin(), run.end()};
}
// Comments inside the tag are not counted here, so an index is the place among the attributes
// alone; `item_order` holds the mixed sequence.
std::vector<AttrProjection> attrs(const DocumentProjection& d, std::size_t node) {
  const auto run = d.attrs_of(d.nodes[node].start_tag);
  return {run.begin(), run.end()};
}
// An exact gap carries its whitespace, so a change of one blank makes two gaps unequal.
GapLayout exact(std::string_view text) { return {GapLayout::Kind::Exact, text}; }
// A structural gap carries no text, which is why two of them compare equal however the source is
// spaced.
const GapLayout kStructural{GapLayout::Kind::Structural, {}};

TEST(ContractProjection, GapLayout) {
  // An empty document: one gap, exact and empty.
  DocumentProjection empty = project("");
  // Even an empty text has a document body; the checks below read it.
  ASSERT_EQ(empty.bodies.size(), 1u);
  EXPECT_TRUE(items(empty, empty.body()).empty());
  EXPECT_EQ(gaps(empty, empty.body()), std::vector<GapLayout>{exact("")});

  // A block document on its own lines.
  DocumentProjection d = project("<div>\n  <p>a</p>\n</div>\n");
  ASSERT_EQ(items(d, d.body()).size(), 1u);
  // Nothing stands before the div, so the first gap is exact and empty. The newline after it is
  // whitespace at the document's edge and becomes structural.
  EXPECT_EQ(gaps(d, d.body()), (std::vector<GapLayout>{exact(""), kStructural}));
  EXPECT_EQ(gaps(d, body_of(d, 0)), (std::vector<GapLayout>{kStructural, kStructural}));
  // The paragraph holds text, so its gaps are exact. They are empty because whitespace around a
  // word would belong to the text item itself.
  EXPECT_EQ(gaps(d, body_of(d, 1)), (std::vector<GapLayout>{exact(""), exact("")}));
  EXPECT_EQ(items(d, body_of(d, 1))[0].text, "a");

  // Inline items make every gap of the body exact.
  DocumentProjection spans = project("<div><span>a</span> <span>b</span></div>");
  // The gaps lie before, between and after the two spans. The single blank in the middle is
  // visible when rendered, so its text is kept.
  EXPECT_EQ(gaps(spans, body_of(spans, 0)), (std::vector<GapLayout>{exact(""), exact(" "), exact("")}));

  // A template comment between blocks is an item that is no neighbour.
  DocumentProjection commented = project("<div><p>a</p>{# c #}<p>b</p></div>");
  const BodyProjection& b = body_of(commented, 0);
  // Stops the test before the indexing below if the comment did not become an item.
  ASSERT_EQ(items(commented, b).size(), 3u);
  EXPECT_EQ(items(commented, b)[1].kind, BodyItem::Kind::TemplateComment);
  EXPECT_EQ(items(commented, b)[1].text, "{# c #}");
  // The source has no whitespace between these items, yet all four gaps are structural: three
  // items give four gaps, and each may be broken onto a new line. An empty gap is exact at the
  // document's edge but not between blocks inside an element.
  EXPECT_EQ(gaps(commented, b), (std::vector<GapLayout>(4, kStructural)));

  // z-if without z-else may render nothing: inline. With it, block.
  const DocumentProjection lone = project("<div><p z-if=\"a\">x</p> <p>y</p></div>");
  // Index 1 is the gap between the two paragraphs, since index 0 stands before the first.
  EXPECT_EQ(gaps(lone, body_of(lone, 0))[1], exact(" "));
  const DocumentProjection chain = project("<div><p z-if=\"a\">x</p> <p z-else>y</p></div>");
  EXPECT_EQ(gaps(chain, body_of(chain, 0))[1], kStructural);
}

TEST(ContractProjection, TextItems) {
  DocumentProjection d = project("<p>\n  word \n</p><p> \n </p><p>\xC2\xA0</p>");
  // Whitespace next to a word stays in the text item and is not moved into the neighbouring gaps,
  // so a change to it is a kept difference.
  EXPECT_EQ(items(d, body_of(d, 0))[0].text, "\n  word \n");
  // Text made of ASCII whitespace alone yields no item; it is left to the body's gap.
  EXPECT_TRUE(items(d, body_of(d, 1)).empty());
  ASSERT_EQ(items(d, body_of(d, 2)).size(), 1u);  // a no-break space is text
}

TEST(ContractProjection, CommentList) {
  DocumentProjection d = project("<div>{# b #}<!-- a -->{{ x  # py  \n}}</div>{# a #}");
  // The expected order is not source order. Comments are grouped by kind and, within the template
  // kind, "a" comes before "b" although it stands last in the source. This lets a comment move
  // without changing the list. Template and HTML comments keep their delimiters, while the Python
  // one loses its "#" and the blanks around its text.
  const std::vector<CommentProjection> want = {
      {CommentKind::Template, "{# a #}"},
      {CommentKind::Template, "{# b #}"},
      {CommentKind::Html, "<!-- a -->"},
      {CommentKind::Python, "py"},
  };
  EXPECT_EQ(d.comments, want);

  // A comment listed twice by the parser counts once.
  ast::Template t = parse("{# a #}<p>x</p>");
  ASSERT_EQ(t.comments().size(), 1u);
  // The copy has the same token and so the same place as the original, as if the parser had
  // recorded one comment twice.
  t.mutable_comments().push_back(t.comments()[0]);
  auto twice = project_document("{# a #}<p>x</p>", t);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->comments.size(), 1u);
}

TEST(ContractProjection, StartTagItems) {
  // The line break inside the raw string ends the Python comment, so that the closing quote is not
  // part of it.
  DocumentProjection d = project(R"(<p a="1" {# c #} b="{{ x }}" z-x="y # inside
">t</p>)");
  const StartTagProjection& tag = d.nodes[0].start_tag;
  // The template comment keeps its place between two attributes. The Python comment is missing
  // from this list because it belongs to the value of `z-x`.
  const std::vector<StartTagItem> order = {
      {StartTagItem::Kind::Attr, "a"},
      {StartTagItem::Kind::Comment, "{# c #}"},
      {StartTagItem::Kind::Attr, "b"},
      {StartTagItem::Kind::Attr, "z-x"},
  };
  const auto run = d.items_of(tag);
  EXPECT_EQ(std::vector<StartTagItem>(run.begin(), run.end()), order);
  EXPECT_FALSE(tag.foreign_source);
  EXPECT_EQ(attrs(d, 0)[0].quote_char, U'"');
  // Index 2 is `z-x`, the third attribute, although it is the fourth item of the tag.
  EXPECT_TRUE(std::holds_alternative<PythonValueRef>(attrs(d, 0)[2].value));
}

TEST(ContractProjection, AttributeValues) {
  // Two elements stand side by side at the top. Node 0 is the input, node 1 the card and node 2
  // the fill inside the card, which are the indices used below.
  DocumentProjection d = project(
      R"(<input disabled value="" z-for="a in b  # word" #Z-KEY="k" class='c'>)"
      R"(<z-card z-title=" <>{{ t }}</> " z-body="<b>x</b>"><z-fill name="n" data="{ a as c, **r }">y</z-fill></z-card>)");
  const auto input = attrs(d, 0);
  // `disabled` and `value=""` stay apart: the first has no value, the second an exact empty one.
  // Adding the empty quotes would therefore change the projection.
  EXPECT_TRUE(std::holds_alternative<NoValue>(input[0].value));
  EXPECT_EQ(std::get<ExactValue>(input[1].value).text, "");
  const PythonValue& clause = *std::get<PythonValueRef>(input[2].value);
  ASSERT_EQ(clause.comments.size(), 1u);
  // A comment record reads: text, token before, whether it shares a line with the token before,
  // token after. The value has no parenthesis of its own, so the closing one named here comes from
  // how the projection parses the clause.
  EXPECT_EQ(clause.comments[0], R"x(word|Some("Name:b")|true|Some("Rpar:)"))x");
  // The upper-case key is still recognised as one with a Python value, while the key itself is
  // kept as written.
  EXPECT_TRUE(std::holds_alternative<PythonValueRef>(input[3].value));
  EXPECT_EQ(input[3].key, "#Z-KEY");
  EXPECT_EQ(std::get<ExactValue>(input[4].value).text, "c");
  EXPECT_EQ(input[4].quote_char, U'\'');

  const auto card = attrs(d, 1);
  const auto& fragment = std::get<TemplateValue>(card[0].value);
  // The blanks outside the fragment wrapper go to the prefix and suffix, so the nested document
  // starts right at the expression.
  EXPECT_EQ(fragment.prefix, " <>");
  EXPECT_EQ(fragment.suffix, "</> ");
  EXPECT_EQ(items(*fragment.document, fragment.document->body()).at(0).kind, BodyItem::Kind::Expr);
  // Without a fragment wrapper the whole value is the nested text. It is projected as a document
  // of its own, whose node indices start at 0 again.
  const auto& markup = std::get<TemplateValue>(card[1].value);
  EXPECT_EQ(markup.prefix, "");
  EXPECT_EQ(markup.suffix, "");
  EXPECT_EQ(markup.document->nodes.at(0).start_tag.name, "b");

  const auto fill = attrs(d, 2);
  // `std::get` throws when another alternative is held, so the kind is asserted first and the
  // listing shows what was found.
  ASSERT_TRUE(std::holds_alternative<FillDataValue>(fill[1].value)) << debug_listing(d);
  const auto& data = std::get<FillDataValue>(fill[1].value);
  // `a as c` gives the pair of field and bound name, and `**r` gives the rest name without its
  // stars.
  EXPECT_FALSE(data.whole);
  EXPECT_EQ(data.fields, (std::vector<std::pair<std::string, std::string>>{{"a", "c"}}));
  EXPECT_EQ(data.rest, "r");
}

TEST(ContractProjection, SplitTemplateAttributeValue) {
  // In each row prefix, nested and suffix joined together give back the text, so no byte is lost.
  // Outer blanks go to the wrapper parts only when a complete wrapper is present: " <>{{ x }}</> "
  // splits in three, whereas " {{ x }} " stays whole. "<></" lacks the end of its closing part and
  // so counts as plain nested text.
  struct Case {
    const char* text;
    const char* prefix;
    const char* nested;
    const char* suffix;
  } cases[] = {
      {" <>{{ x }}</> ", " <>", "{{ x }}", "</> "},
      {"<></>", "<>", "", "</>"},
      {"<>x</>", "<>", "x", "</>"},
      {" {{ x }} ", "", " {{ x }} ", ""},
      {"<></", "", "<></", ""},
      {"", "", "", ""},
      {" \n\t", "", " \n\t", ""},
  };
  for (const Case& c : cases) {
    TemplateValueParts p = split_template_attribute_value(c.text);
    EXPECT_EQ(p.prefix, c.prefix) << c.text;
    EXPECT_EQ(p.nested, c.nested) << c.text;
    EXPECT_EQ(p.suffix, c.suffix) << c.text;
  }
}

TEST(ContractProjection, PythonValues) {
  // The comment follows the comma on the same line, so the record says true, with the comma before
  // it and `b` after it.
  auto v = project_python_expression("f(a,  # one\n  b)", kTemplateExpression);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->comments, std::vector<std::string>{R"(one|Some("Comma:,")|true|Some("Name:b"))"});
  // The tokens and their order are the same as above; only the flag turns false, because the
  // comment now has a line of its own.
  auto own_line = project_python_expression("f(a,\n  # one\n  b)", kTemplateExpression);
  EXPECT_EQ(own_line->comments, std::vector<std::string>{R"(one|Some("Comma:,")|false|Some("Name:b"))"});
  // No token precedes this comment, which gives None for the token before and false for the
  // same-line flag.
  auto alone = project_python_expression("# c\nx", kTemplateExpression);
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(alone->comments, std::vector<std::string>{R"(c|None|false|Some("Name:x"))"});
  // Grouping parentheses leave no trace in the syntax, at whatever depth: two pairs here compare
  // equal to none.
  EXPECT_EQ(project_python_expression("((a))", kTemplateExpression)->syntax,
            project_python_expression("a", kTemplateExpression)->syntax);

  // The expression kind passed here supplies the words "attribute expression" in the message
  // checked below.
  auto bad = project_python_expression("a +", kAttributeExpression);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ProjectionError::Kind::PythonFailed);
  EXPECT_TRUE(bad.error().display().starts_with("Python projection failed for attribute expression: "))
      << bad.error().display();
  EXPECT_NE(bad.error().display().find(" at byte range "), std::string::npos);
}

TEST(ContractProjection, Failures) {
  // The parser's own message follows this fixed prefix, so just the start is compared.
  EXPECT_TRUE(error_of("{{ x }").starts_with(
      "Zelvo parse failed while building the formatter contract projection: Parse error: "))
      << error_of("{{ x }");
  // A nested template that does not parse fails the whole projection.
  auto nested = project_nested_template("<div>");
  // The div has no end tag, which makes the nested text fail to parse.
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().kind, ProjectionError::Kind::ParseFailed);

  // Trees that disagree with their text.
  const std::string text = "<p>ab</p>";
  {
    // Each block parses afresh, because it damages its tree and the next one needs an intact one.
    ast::Template t = parse(text);
    auto& text_token = ast::payload<ast::Text>(ast::node_with_body(t.elements[0])->body.elements[0])->token;
    // The span shrinks, the text stays.
    text_token = ast::Token(std::string_view(text_token.content), text_token.start_index,
                            text_token.end_index - 1);
    auto p = project_document(text, t);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().display(), "text span 3..4 does not match its token content");
  }
  {
    ast::Template t = parse(text);
    // With the text node gone, 3..5 falls into a body gap. A gap may hold whitespace alone, so
    // "ab" there is an error instead of content silently missing from the projection.
    ast::node_with_body(t.elements[0])->body.elements.clear();
    auto p = project_document(text, t);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().display(), "unclaimed non-whitespace source in body gap 3..5");
  }
  {
    ast::Template t = parse(text);
    ast::Token& end = ast::node_with_body(t.elements[0])->end_tag.token;
    // Start and content stay right and only the end leaves the source. The span has to be rejected
    // before any bytes are read through it.
    end = ast::Token(std::string_view(end.content), end.start_index, 99);
    auto p = project_document(text, t);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().display(), "invalid end tag span 5..99 for a 9-byte source");
  }
  {
    ast::Template t = parse("<p>a</p><p>b</p>");
    std::swap(t.elements[0], t.elements[1]);
    auto p = project_document("<p>a</p><p>b</p>", t);
    ASSERT_TRUE(p.ok());  // items are sorted by their place
    // After the swap, element 0 is the second paragraph at 8..16. Its copy has the same span, so
    // once sorted it starts at 8 although the item before it ends at 16, and byte 8 is what the
    // error names.
    t.elements.push_back(t.elements[0]);
    auto twice = project_document("<p>a</p><p>b</p>", t);
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().display(), "body items overlap or are out of order at byte 8");
  }
  // Builds the report from two projections; the text before the first line break is the fixed
  // headline, and both full listings follow.
  ProjectionError changed = projection_changed(project("<p>a</p>"), project("<p>b</p>"));
  EXPECT_TRUE(changed.display().starts_with("formatter contract projection changed\nbefore: DocumentProjection {\n"));
  EXPECT_NE(changed.display().find("\nafter: DocumentProjection {\n"), std::string::npos);
}

TEST(ContractProjection, ForeignSourceIsKeptExactly) {
  const std::string text = R"(<p class="{% a %}" {% b %}>x</p>)";
  ast::ParseOptions options;
  // The spans are byte offsets into the text: `<p class="` takes 10 bytes, so the first tag covers
  // 10..17 and the second, after a quote and a blank, 19..26.
  options.foreign_spans.push_back({10, 17, "jinja", 0, false});
  options.foreign_spans.push_back({19, 26, "jinja", 1, false});
  auto p = build_contract_projection(text, options);
  ASSERT_TRUE(p.ok()) << p.error().display();
  const StartTagProjection& tag = p->nodes[0].start_tag;
  // The 27 bytes are the whole start tag including its ">". Holding them verbatim means that even
  // spacing inside such a tag counts as a difference.
  EXPECT_EQ(tag.foreign_source, text.substr(0, 27));
  EXPECT_EQ(std::get<ExactValue>(attrs(*p, 0)[0].value).text, "{% a %}");
}

// The listing is the report of a difference: every record, field and value.
TEST(ContractProjection, DebugListing) {
  // The short source reaches many cases at once: both quote characters, one of which the listing
  // escapes, an element without body or end tag, and a tab that is kept as an exact gap because
  // its neighbours are inline. The template comment is listed twice, as an item of the body and in
  // the comment list.
  DocumentProjection d = project("<p class='a' z-x=\"b\"><br/>\t{{ x }}</p>{# c #}");
  // Compared byte for byte, so indentation of four spaces per level and the comma after each entry
  // are part of the expected format. A new projected field has to be added here too.
  EXPECT_EQ(debug_listing(d), R"x(DocumentProjection {
    body: BodyProjection {
        items: [
            Node(
                NodeProjection {
                    start_tag: StartTagProjection {
                        name: "p",
                        attrs: [
                            AttrProjection {
                                key: "class",
                                kind: Static,
                                quote_char: Some(
                                    '\'',
                                ),
                                value: Exact(
                                    "a",
                                ),
                            },
                            AttrProjection {
                                key: "z-x",
                                kind: Expression,
                                quote_char: Some(
                                    '"',
                                ),
                                value: Python {
                                    syntax: "Name(b)",
                                    comments: [],
                                },
                            },
                        ],
                        item_order: [
                            Attr(
                                "class",
                            ),
                            Attr(
                                "z-x",
                            ),
                        ],
                        is_self_closing: false,
                        foreign_source: None,
                    },
                    end_tag: Some(
                        EndTagProjection {
                            name: "p",
                            source: "</p>",
                            comments: [],
                        },
                    ),
                    body: Some(
                        BodyProjection {
                            items: [
                                Node(
                                    NodeProjection {
                                        start_tag: StartTagProjection {
                                            name: "br",
                                            attrs: [],
                                            item_order: [],
                                            is_self_closing: true,
                                            foreign_source: None,
                                        },
                                        end_tag: None,
                                        body: None,
                                    },
                                ),
                                Expr(
                                    "Python { syntax: \"Name(x)\", comments: [] }",
                                ),
                            ],
                            gaps: [
                                Exact(
                                    "",
                                ),
                                Exact(
                                    "\t",
                                ),
                                Exact(
                                    "",
                                ),
                            ],
                        },
                    ),
                },
            ),
            TemplateComment(
                "{# c #}",
            ),
        ],
        gaps: [
            Exact(
                "",
            ),
            Exact(
                "",
            ),
            Exact(
                "",
            ),
        ],
    },
    comments: [
        CommentProjection {
            kind: Template,
            content: "{# c #}",
        },
    ],
})x");
  // The one-line form shows the same records and fields, but without line breaks, indentation or
  // trailing commas.
  EXPECT_EQ(debug_line(project("<p>a</p>")),
            "DocumentProjection { body: BodyProjection { items: [Node(NodeProjection { start_tag: StartTagProjection "
            "{ name: \"p\", attrs: [], item_order: [], is_self_closing: false, foreign_source: None }, end_tag: "
            "Some(EndTagProjection { name: \"p\", source: \"</p>\", comments: [] }), body: Some(BodyProjection { "
            "items: [Text(\"a\")], gaps: [Exact(\"\"), Exact(\"\")] }) })], gaps: [Exact(\"\"), Exact(\"\")] }, "
            "comments: [] }");
}

// Nesting as deep as the parser accepts: built, compared, listed and dropped
// without recursion, on a thread with a small stack.
TEST(ContractProjection, DeepestNestingOnSmallStack) {
  // One expression sits inside the deepest chain of divs, so each level has exactly one child and
  // a recursive step would use one stack frame per level.
  std::string text;
  for (std::size_t i = 0; i < parser::kMaxElementDepth; ++i) text += "<div>";
  text += "{{ x }}";
  for (std::size_t i = 0; i < parser::kMaxElementDepth; ++i) text += "</div>";
  // Parsed on the normal stack, so that the small one is spent on the projection work alone.
  ast::Template tree = parse(text);
  bool ok = false;
  std::size_t listing_size = 0;
  // Both projections are locals of the lambda, so their destruction also runs on the 256 KiB
  // stack. The results leave through captured variables and are checked afterwards.
  ASSERT_TRUE(test_support::run_on_small_stack(256 * 1024, [&] {
    auto a = project_document(text, tree);
    auto b = project_document(text, tree);
    // The `&&` chain stops at the first failure, so neither result is dereferenced unless both
    // succeeded.
    ok = a.ok() && b.ok() && *a == *b;
    if (ok) listing_size = debug_line(*a).size();
  }));
  EXPECT_TRUE(ok);
  // The listing names every element with its fields, so anything shorter than the source would
  // mean that levels were dropped.
  EXPECT_GT(listing_size, text.size());

  // Its pretty listing grows with the square of the depth (four spaces per
  // level); in a report each listing stops at its limit.
  auto p = project_document(text, tree);
  ASSERT_TRUE(p.ok());
  // The same projection is passed twice on purpose: the call renders what it is given and does not
  // test for a difference.
  ProjectionError changed = projection_changed(*p, *p);
  // The extra 100 bytes leave room for the note that says where the listing was cut.
  EXPECT_LT(changed.before.size(), kChangedListingLimit + 100);
  EXPECT_TRUE(changed.before.ends_with(" bytes)")) << changed.before.substr(changed.before.size() - 100);
  // "DocumentProjection {" is exactly 20 bytes long, so the cut falls right after the brace and
  // the line break before the dots belongs to the note.
  EXPECT_EQ(debug_listing(*p, 20), "DocumentProjection {\n... (listing cut after 20 bytes)");
}

}  // namespace
}  // namespace zelvo::template_format
