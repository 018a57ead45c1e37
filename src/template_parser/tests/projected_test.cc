// Projected parses: the checks of the options, positions in the root source,
// and the places where foreign spans may (and may not) stand in the tree.
#include <gtest/gtest.h>

#include "template_parser/foreign.h"
#include "template_parser/tests/test_support.h"

namespace zelvo::parser {
namespace {

using testing::describe;
using testing::outline;

ast::ForeignSpan span(std::uint64_t start, std::uint64_t end, std::string provider = "p",
                      std::uint64_t ordinal = 0, bool controls = false) {
  return {start, end, std::move(provider), ordinal, controls};
}

// With every token given the line and column the root's lines place it at.
ParseResult<ast::Template> projected(std::string_view text, const ast::ParseOptions& options) {
  auto r = parse_projected_template(text, testing::fake_language(), nullptr, options);
  if (r.ok()) ast::give_line_cols(*r, ast::lines_of(*r));
  return r;
}

// The template `text` as the whole root, with spans.
std::string run(std::string_view text, std::vector<ast::ForeignSpan> spans) {
  ast::ParseOptions options;
  options.foreign_spans = std::move(spans);
  auto r = projected(text, options);
  return r.ok() ? outline(*r) : describe(r.error());
}

std::string options_error(std::string_view text, ast::ParseOptions options) {
  auto r = validate_foreign_spans(options, text);
  return r.ok() ? "ok" : describe(r.error());
}

TEST(ForeignSpanOptions, Refusals) {
  std::string text(40, 'a');
  auto with = [&](std::vector<ast::ForeignSpan> spans) {
    ast::ParseOptions o;
    o.foreign_spans = std::move(spans);
    return options_error(text, o);
  };
  EXPECT_EQ(with({span(10, 20), span(20, 30, "q")}), "ok");
  EXPECT_EQ(with({span(19, 30, "q"), span(10, 20)}),
            "value: Foreign spans overlap: provider p owns 10..20, provider q owns 19..30");
  EXPECT_EQ(with({span(1, 0, "")}), "value: Foreign span provider must be a non-empty string");
  EXPECT_EQ(with({span(5, 5)}),
            "value: Foreign span for provider p must satisfy start_byte < end_byte, got 5..5");
  EXPECT_EQ(with({span(5, 41)}),
            "value: Foreign span for provider p is out of bounds for 40 source bytes: 5..41");
  // Duplicated claims are refused at the second one in sorted order.
  EXPECT_EQ(with({span(30, 35), span(1, 2), span(40, 40, "")}),
            "value: Foreign span claim ID is duplicated for provider p, ordinal 0");

  ast::ParseOptions o;
  o.source_offset = 3;
  EXPECT_EQ(options_error(text, o),
            "value: Projected template range 3..43 is invalid for 40 root-source bytes");
  o.root_source = "\xC3\xA9" + text;
  o.source_offset = 1;
  EXPECT_EQ(options_error(text, o),
            "value: Projected template range 1..41 is invalid for 42 root-source bytes");
  o.source_offset = 2;
  o.root_source->back() = 'b';
  EXPECT_EQ(options_error(text, o),
            "value: Projected template input does not match root_source bytes 2..42");
  o.root_source->back() = 'a';
  o.foreign_spans = {span(0, 2)};
  EXPECT_EQ(options_error(text, o),
            "value: Foreign span for provider p falls outside projected template bytes 2..42: 0..2");
  o.foreign_spans = {span(1, 3)};
  EXPECT_EQ(options_error(text, o),
            "value: Foreign span for provider p must begin and end on UTF-8 boundaries: 1..3");
  o.source_offset = UINT64_MAX - 3;
  EXPECT_EQ(options_error(text, o),
            "value: Projected template source range overflows the offset range");
}

TEST(ProjectedParse, PositionsInTheRoot) {
  std::string root = "l1\nl2\nl3\nabcdef<b>{{ x }}</b>tail";
  std::string text = "<b>{{ x }}</b>";
  ast::ParseOptions o;
  o.root_source = root;
  o.source_offset = root.find('<');
  auto t = projected(text, o);
  ASSERT_TRUE(t.ok()) << describe(t.error());
  const auto& b = ast::get<ast::NodeWithBody>(*ast::node_of(t->elements.at(0)));
  EXPECT_EQ(b.start_tag.token, (ast::Token{"<b>", 15, 18, {4, 7}}));
  EXPECT_EQ(b.used_variables().at(0), (ast::Token{"x", 21, 22, {4, 13}}));

  // Errors are placed in the root too.
  auto e = projected("<b>", [&] {
    ast::ParseOptions p = o;
    p.root_source = "xx\n<b>";
    p.source_offset = 3;
    return p;
  }());
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(grammar::testing::start_line_col(e.error()), (LineCol{2, 1}));

  // A root equal to the text at offset 0 gives the plain parse's tokens.
  ast::ParseOptions same;
  same.root_source = text;
  auto plain = testing::parse(text);
  auto proj = projected(text, same);
  ASSERT_TRUE(plain.ok() && proj.ok());
  EXPECT_EQ(outline(*plain), outline(*proj));
  EXPECT_EQ(ast::payload<ast::Expr>(
                ast::get<ast::NodeWithBody>(*ast::node_of(proj->elements[0])).body.elements[0])
                ->value,
            (ast::Token{"x ", 6, 8, {1, 7}}));
}

TEST(ProjectedParse, ForeignPartsWhereAllowed) {
  // Text around a span becomes three elements; at a text's start no empty text.
  EXPECT_EQ(run("a{% x %}b", {span(1, 8)}), "\"a\" F(p) \"b\"");
  EXPECT_EQ(run("{% x %}b", {span(0, 7)}), "F(p) \"b\"");
  // A span exactly inside a plain attribute's quotes is that attribute's part.
  {
    ast::ParseOptions o;
    o.foreign_spans = {span(12, 19)};
    auto t = projected("<div class=\"{% x %}\"></div>", o);
    ASSERT_TRUE(t.ok()) << describe(t.error());
    const auto& tag =
        ast::get<ast::NodeWithBody>(*ast::node_of(t->elements[0])).start_tag;
    ASSERT_EQ(tag.attrs[0].foreign_parts().size(), 1u);
    EXPECT_EQ(tag.attrs[0].foreign_parts()[0].token, (ast::Token{"{% x %}", 12, 19, {1, 13}}));
    EXPECT_TRUE(tag.foreign_parts().empty());
  }
  // Between the attributes of a void element.
  {
    ast::ParseOptions o;
    o.foreign_spans = {span(13, 20, "p", 7, true)};
    auto t = projected("<img src=\"a\" {% x %} />", o);
    ASSERT_TRUE(t.ok()) << describe(t.error());
    const auto& tag = ast::get<ast::NodeSelfClosing>(*ast::node_of(t->elements[0])).start_tag;
    ASSERT_EQ(tag.foreign_parts().size(), 1u);
    EXPECT_EQ(tag.foreign_parts()[0].ordinal, 7u);
    EXPECT_TRUE(tag.foreign_parts()[0].may_control_body);
  }
  // Inside a raw element's body and inside a nested template's text.
  EXPECT_EQ(run("<z-raw>a{% x %}</z-raw>", {span(8, 15)}), "(z-raw | \"a\" F(p))");
  EXPECT_EQ(run("<z-c z-x=\"<>a{% x %}</>\"></z-c>", {span(13, 20)}), "(z-c z-x=\"<>a{% x %}</>\":T | )");
}

TEST(ProjectedParse, ForeignPartsWhereRefused) {
  const std::string u = "FOREIGN_SPAN_UNSUPPORTED_POSITION: ";
  EXPECT_EQ(run("a <div b", {span(3, 6)}), u + "provider p span 3..6 cannot own a tag name @3..6");
  EXPECT_EQ(run("<div {% x %} />", {span(5, 12)}),
            u + "foreign source on a non-void self-closing tag would bypass Zelvo's expansion "
                "semantics @5..12");
  EXPECT_EQ(run("<z-card {% x %}></z-card>", {span(8, 15)}),
            u + "foreign source cannot create or remove component inputs between attributes @8..15");
  EXPECT_EQ(run("<div z-if=\"a\" {% x %}></div>", {span(14, 21)}),
            u + "a foreign raw start tag cannot also use Zelvo dynamic or extension-owned "
                "attributes @14..21");
  EXPECT_EQ(run("a {{ x }}", {span(5, 6)}),
            u + "foreign source must own the complete template expression @2..9");
  EXPECT_EQ(run("<p z-x=\"a + {% y %}\"></p>", {span(12, 19)}),
            u + "a Zelvo expression attribute cannot contain foreign source @8..19");
  EXPECT_EQ(run("<p #z-key=\"{% y %}\"></p>", {span(11, 18)}),
            u + "framework metadata attributes remain Zelvo-owned expressions @11..18");
  // A span that continues a tag name owns part of it, in a tag as in the text
  // of a text container; one after white space is foreign content between
  // the attributes.
  const std::string name = u + "foreign source cannot own a tag name, attribute name, or partial attribute";
  EXPECT_EQ(run("<divFF>x</div>", {span(4, 6)}), name + " @4..6");
  EXPECT_EQ(run("<imgFF>", {span(4, 6)}), name + " @4..6");
  EXPECT_EQ(run("<div a=\"1\"><imgFF b></div>", {span(16, 18)}), name + " @16..18");
  EXPECT_EQ(run("<script><divFF></script>", {span(12, 14)}),
            u + "provider p span 12..14 cannot own a tag name @12..14");
  for (std::string_view text : {"<div FF>x</div>", "<img FF>"}) {
    EXPECT_EQ(run(text, {span(5, 7)}).find("FOREIGN"), std::string::npos) << run(text, {span(5, 7)});
  }
  // A span that nothing takes over is refused at its own place.
  EXPECT_EQ(run("<div></div  {% x %}>", {span(12, 19)}),
            u + "provider p span 12..19 has no supported Zelvo source owner @12..19");
  // Foreign bytes in front of a fragment's "<>" would move the fragment.
  EXPECT_EQ(run("<z-c z-x=\"AB<>x</>\"></z-c>", {span(10, 12)}),
            u + "foreign source cannot stand outside the '<>' and '</>' delimiters of a template "
                "value @10..18");
}

TEST(ProjectedParse, SpansAcrossBoundaries) {
  // A span over a whole attribute of a plain element is foreign content
  // between its attributes.
  EXPECT_EQ(run("<div class=\"a\"></div>", {span(5, 14)}), "(div | )");

  grammar::ParserContext context = grammar::new_parser_context("<p class=\"ab\">cd</p>");
  context.foreign_spans = std::make_shared<const std::vector<ast::ForeignSpan>>(
      std::vector<ast::ForeignSpan>{span(11, 16)});
  auto parts = collect_value_foreign_parts(context, 10, 12);
  ASSERT_FALSE(parts.ok());
  EXPECT_EQ(describe(parts.error()),
            "FOREIGN_SPAN_UNSUPPORTED_POSITION: provider p span 11..16 crosses a Zelvo source "
            "boundary @11..12");
  auto masked = mask_foreign_spans(context, 12, "\">cd");
  ASSERT_FALSE(masked.ok());
  EXPECT_EQ(describe(masked.error()),
            "value: Foreign span for provider p crosses a nested template boundary: 11..16 versus "
            "12..16");
  // Masking keeps line breaks, so positions in the masked text stay root positions.
  auto kept = mask_foreign_spans(context, 11, "b\r\n>cd");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(**kept, " \r\n  d");
  // A claimed span is taken only once.
  auto first = collect_value_foreign_parts(context, 11, 16);
  auto second = collect_value_foreign_parts(context, 11, 16);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->size(), 1u);
  EXPECT_TRUE(second->empty());
}

}  // namespace
}  // namespace zelvo::parser
