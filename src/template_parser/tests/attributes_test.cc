// Attribute lists (kinds, quoting, nested templates, metadata markers), the
// binding step of start tags and the loop clause of z-for.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "template_parser/builder.h"
#include "template_parser/tests/test_support.h"

namespace zelvo::parser {
namespace {

using testing::Case;
using testing::error_of;
using testing::names;
using testing::outline_of;
using testing::parse_placed;

const ast::HtmlStartTag& first_tag(const ast::Template& t) {
  const ast::Node& n = *ast::node_of(t.elements.at(0));
  if (const auto* w = ast::get_if<ast::NodeWithBody>(&n)) return w->start_tag;
  return ast::get<ast::NodeSelfClosing>(n).start_tag;
}

TEST(Attributes, Kinds) {
  const Case cases[] = {
      // Plain attributes, also with the client prefixes, are static.
      {"<div a b=1 :z-x=\"y\" @z-x=y $z-x='y'></div>",
       "(div a:S b=\"1\":S :z-x=\"y\":S @z-x=\"y\":S $z-x=\"y\":S | )"},
      // Every other `z-` attribute is an expression, bare or not.
      {"<p z-title=\"a.b + c\"></p>", "(p z-title=\"a.b + c\":E[a,c] ?a,c | )"},
      {"<p z-if=\"a\"></p><p z-else></p>", "(p z-if=\"a\":E[a] ?a | ) (p z-else:E | )"},
      // Fragments and markup under a `z-` key are nested templates.
      {"<z-card z-head=\"<>{{ t }}</>\"></z-card>", "(z-card z-head=\"<>{{ t }}</>\":T[t] ?t | )"},
      {"<z-card z-icon=\" <img src=a> \" z-b='<b>hi</b>'></z-card>",
       "(z-card z-icon=\" <img src=a> \":T z-b=\"<b>hi</b>\":T | )"},
      // A start tag without its end is no markup: the value is an expression.
      {"<z-card z-b=\"<b>hi\"></z-card>", "(z-card z-b=\"<b>hi\":E[b,hi] ?b,hi | )"},
      // Metadata markers.
      {"<li #z-key=\"item.id\" #z-ignore></li>", "(li #z-key=\"item.id\":M[item] #z-ignore:M ?item | )"},
  };
  for (const Case& c : cases) EXPECT_EQ(outline_of(c.input), c.expected) << c.input;
}

TEST(Attributes, ValueTokens) {
  auto t = parse_placed("<a x=y\n  z=\"\xC3\xA9v\" w='q'></a>");
  ASSERT_TRUE(t.ok());
  const auto& attrs = first_tag(*t).attrs;
  ASSERT_EQ(attrs.size(), 3u);
  // Unquoted: value and inner value are the same, with no quote.
  EXPECT_EQ(attrs[0].value, attrs[0].inner_value());
  EXPECT_FALSE(attrs[0].quote_char.has_value());
  EXPECT_EQ(attrs[0].token, (ast::Token{"x=y", 3, 6, {1, 4}}));
  // Quoted: the inner value starts one byte and one column later.
  EXPECT_EQ(attrs[1].value, (ast::Token{"\"\xC3\xA9v\"", 11, 16, {2, 5}}));
  EXPECT_EQ(attrs[1].inner_value(), (ast::Token{"\xC3\xA9v", 12, 15, {2, 6}}));
  EXPECT_EQ(attrs[1].quote_char, U'"');
  EXPECT_EQ(attrs[2].quote_char, U'\'');
}

TEST(Attributes, NestedTemplatesCarrySlotsAndVariables) {
  auto t = parse_placed("<z-card z-x=\"<><z-slot name='a'></z-slot>{# c #}</>\"></z-card>");
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t->slots().size(), 1u);
  // The slot's token lies in the root, inside the attribute value.
  EXPECT_EQ(t->slots()[0].token, (ast::Token{"a", 29, 30, {1, 30}}));
  EXPECT_EQ(t->slots()[0].required, false);
  EXPECT_EQ(first_tag(*t).attrs[0].comments().at(0).value.content, " c ");

  auto loop = parse_placed("<z-card z-x=\"<><z-for each='i in items'>{{ i }}</z-for></>\"></z-card>");
  ASSERT_TRUE(loop.ok());
  EXPECT_EQ(names(first_tag(*loop).attrs[0].used_variables), "items");
}

TEST(Attributes, Refusals) {
  const Case cases[] = {
      {"<p z-else=\"x\"></p>", "'z-else' takes no value. Write it as a bare control-flow marker. @3..13"},
      {"<p z-empty=\"\"></p>", "'z-empty' takes no value. Write it as a bare control-flow marker. @3..13"},
      {"<p z-if=\"<>x</>\"></p>",
       "'z-if' condition must be an expression; template values are not allowed. @3..16"},
      {"<p z-elif=\"<b></b>\"></p>",
       "'z-elif' condition must be an expression; template values are not allowed. @3..19"},
      {"<p z-for=\"<>x</>\"></p>",
       "'z-for' must contain a for-loop clause expression; template values are not allowed. @3..17"},
      {"<p #z-key></p>",
       "'#z-key' must have an expression value whose result is the node's key, e.g. "
       "#z-key=\"item.id\". @3..9"},
      {"<p #z-key=\"  \"></p>",
       "'#z-key' must have an expression value whose result is the node's key, e.g. "
       "#z-key=\"item.id\". @3..14"},
      {"<p #z-ignore=\"1\"></p>",
       "'#z-ignore' takes no value. Write the bare marker ('#z-ignore') to opt the element subtree "
       "or component range out of morphing. @3..16"},
      {"<p #z-keys></p>",
       "Unknown '#z-*' attribute '#z-keys'. The '#z-*' channel is reserved for framework metadata "
       "about the node, and has exactly two members: '#z-key' and '#z-ignore'. @3..10"},
      {"<p z-x=\"a !! b\"></p>", "Failed to parse expression: bad expression @8..14"},
      // A nested template's own errors come with root positions.
      {"<z-c z-x=\"<><b></i></>\"></z-c>",
       "Mismatched tags: expected closing tag '</b>', found '</i>' @15..19"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input), c.expected) << c.input;
}

TEST(Bindings, LoopsAndConditions) {
  const Case cases[] = {
      {"<z-for each=\"k, v in pairs\">{{ k }}{{ w }}</z-for>",
       "(z-for each=\"k, v in pairs\":E[pairs] +k,v ?w,pairs | {{k ?k}} {{w ?w}})"},
      {"<z-if cond=\"a # note\"></z-if>", "(z-if cond=\"a # note\":E[a] ?a | )"},
      // An empty cond is left alone (static); tag rules only look at names.
      {"<z-if cond=\" \"></z-if>", "(z-if cond=\" \":S | )"},
      // cond is an expression on z-if and z-elif only.
      {"<z-slot cond=\"a\"></z-slot>", "(z-slot cond=\"a\":S | )"},
      // A spread on an ordinary element with control flow is fine.
      {"<div z-if=\"a\" z-bind=\"b\"></div>", "(div z-if=\"a\":E[a] z-bind=\"b\":E[b] ?a,b | )"},
  };
  for (const Case& c : cases) EXPECT_EQ(outline_of(c.input), c.expected) << c.input;

  const Case errors[] = {
      {"<z-if cond=\"a\" z-bind=\"b\"></z-if>",
       "'z-bind' is not supported directly on '<z-if>'. Put the spread on an element or component "
       "inside it, or write control flow on the spread host (for example, '<div z-if=\"...\" "
       "z-bind=\"...\">'). @15..25"},
      {"<z-for></z-for>", "Tag '<z-for>' must have an 'each' attribute. @0..7"},
      {"<z-for each></z-for>", "Tag '<z-for>' attribute 'each' must have a value. @7..11"},
      {"<z-for each=\"items\"></z-for>", "Failed to parse 'each' attribute: no 'in' in clause @13..18"},
      {"<z-for each=\"a, b, a in xs\"></z-for>",
       "Cannot define variable 'a' more than once in a '<z-for>' clause. Use a distinct name for "
       "each loop target. @19..20"},
      // Compatibility forms are the same name (full-width x, then x).
      {"<z-for each=\"\xEF\xBD\x98, x in xs\"></z-for>",
       "Cannot define variable 'x' more than once in a '<z-for>' clause. Use a distinct name for "
       "each loop target. @18..19"},
      {"<z-if cond=\"a !! b\"></z-if>", "Failed to parse expression: bad expression @12..18"},
  };
  for (const Case& c : errors) EXPECT_EQ(error_of(c.input), c.expected) << c.input;
}

// The scan of usual data bindings answers without the grammar; where it
// answers, the grammar must find the same shape. The table holds the usual
// forms and their near misses; the loop below joins pieces at random.
TEST(Bindings, DataBindingScanAgreesWithTheGrammar) {
  std::size_t answered = 0;
  auto check = [&](const std::string& text) {
    auto scanned = detail::plain_data_binding_shape(text);
    if (!scanned) return;
    ++answered;
    auto full = detail::data_binding_shape(text);
    ASSERT_TRUE(full.has_value()) << text;
    EXPECT_EQ(*scanned, *full) << text;
  };
  for (const char* text :
       {"item", " item ", "_x", "x1", "{ price, currency as cur }", "{a,b}", "{ a, }", "{a as b,}",
        "{ **rest }", "{ a, **rest }", "{ **rest, a }", "{ a as b, c as d, **e }", "{\ta\tas\tb\n}",
        "{\r\na\r\n}", "{ as }", "{ as as as }", "{ a as }", "{ a as, b }", "{ a asb }", "{ a as b c }",
        "{ aas b }", "{ a, , b }", "{}", "{ }", "{", "}", "", "  ", "{ a } x", "a b", "a.b", "{ a.b }",
        "{ * a }", "{ ** a }", "{ **a as b }", "{ 1a }", "1a", "{ a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q }",
        "caf\xc3\xa9", "{ caf\xc3\xa9 }", "{ a as caf\xc3\xa9 }", "\xc3\xa9", "a\x0b", "{ a\x0c}",
        "{ if }", "{ a as if }", "{ a, a }", "{ a as x, b as x }", "{ **r, **s }"}) {
    check(text);
  }
  EXPECT_GE(answered, 20u);
  // Random fillings of the destructuring's places, most of them usual.
  const char* opens[] = {"{", "{ ", " {\t", "", "{{"};
  const char* items[] = {"a", "b1", "_c", "as", "x", "**r", "** r", "a as b", "a  as\tb", "a as",
                         "as as as", "1a", "a.b", "\xc3\xa9", "a\xc3\xa9", "a as \xc3\xa9", "", "*a"};
  const char* separators[] = {",", " , ", ",\n", " ", ",,", "", ", "};
  const char* closes[] = {"}", " }", ",}", ", }", "", "} x", "}}"};
  unsigned seed = 24680;
  auto pick = [&](auto& table) {
    seed = seed * 1103515245u + 12345u;
    return std::string(table[(seed >> 16) % std::size(table)]);
  };
  answered = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = pick(opens) + pick(items);
    for (int k = round % 4; k > 0; --k) text += pick(separators) + pick(items);
    check(text + pick(closes));
  }
  EXPECT_GE(answered, 300u);
}

TEST(Bindings, LoopClausePositions) {
  // A target on the clause's second line keeps its own column.
  auto t = parse_placed("\n   <z-for each=\"a,\n  b in xs\"></z-for>");
  ASSERT_TRUE(t.ok());
  const auto& node = ast::get<ast::NodeWithBody>(*ast::node_of(t->elements.at(1)));
  ASSERT_EQ(node.introduced_variables().size(), 2u);
  EXPECT_EQ(node.introduced_variables()[0], (ast::Token{"a", 17, 18, {2, 17}}));
  EXPECT_EQ(node.introduced_variables()[1], (ast::Token{"b", 22, 23, {3, 3}}));
  EXPECT_EQ(node.start_tag.attrs[0].used_variables.at(0), (ast::Token{"xs", 27, 29, {3, 8}}));
}

}  // namespace
}  // namespace zelvo::parser
