// Debug text and repr texts of the syntax tree.
#include "template_ast/debug_text.h"

#include <gtest/gtest.h>

#include "template_ast/tests/tree_fixtures.h"

namespace zelvo::ast {
namespace {

using testing::nested_template;
using testing::run_on_small_stack;
using testing::text_element;
using testing::tok;

// Each case runs through the string_view writer. Expected texts are raw literals where the output
// holds backslashes, but ordinary ones for é and the emoji, since a raw literal would keep \x as
// text rather than make the bytes.
TEST(DebugText, StringEscapes) {
  struct Case {
    // Kept as std::string so that an input can hold a NUL: the "a\0b\r" case passes its length, 4,
    // because building from the bare literal would stop after "a".
    std::string in, want;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"\"\\\t\n", R"("\"\\\t\n")"},
      {std::string("a\0b\r", 4), R"("a\0b\r")"},
      {"it's", R"("it's")"},                       // single quote unchanged in a string
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},          // é unchanged
      {"\xE2\x80\x8B", R"("\u{200b}")"},           // zero-width space (Cf)
      {"a\xC2\xA0z", R"("a\u{a0}z")"},             // no-break space (Zs)
      {" ", R"(" ")"},                             // the space itself is not escaped
      {"\x7f\x01\x1b", R"("\u{7f}\u{1}\u{1b}")"},  // other controls (Cc)
      {"e\xCC\x81", R"("e\u{301}")"},              // combining acute (Grapheme_Extend)
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},  // Zl, Zp
      {"\xEE\x80\x80", R"("\u{e000}")"},           // private use (Co)
      {"\xCD\xB8", R"("\u{378}")"},                // unassigned (Cn)
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(debug_text(std::string_view(c.in)), c.want) << c.in;
}

TEST(DebugText, CharacterEscapes) {
  // The optional writer adds Some( ) and hands the character to the char32_t overload, so both
  // layers are checked at once.
  EXPECT_EQ(debug_text(std::optional<char32_t>(U'"')), R"(Some('"'))");
  EXPECT_EQ(debug_text(std::optional<char32_t>(U'\'')), R"(Some('\''))");
  EXPECT_EQ(debug_text(std::optional<char32_t>()), "None");
  EXPECT_EQ(debug_text(U'\0'), R"('\0')");
  EXPECT_EQ(debug_text(U'\u0301'), R"('\u{301}')");
  EXPECT_EQ(debug_text(U'\U0001F600'), "'\xF0\x9F\x98\x80'");
}

TEST(DebugText, RecordsListsAndOptionals) {
  EXPECT_EQ(debug_text(tok("Hi")),
            R"(Token { content: "Hi", start_index: 0, end_index: 2, line_col: (1, 1) })");
  // Text shows up twice because the outer one names the variant and the inner one the record it
  // carries.
  EXPECT_EQ(debug_text(text_element("Hi")),
            R"(Text(Text { token: Token { content: "Hi", start_index: 0, end_index: 2, line_col: (1, 1) } }))");
  Template t;
  t.elements.push_back(text_element("Hi"));
  EXPECT_EQ(debug_text(t),
            R"(Template { elements: [Text(Text { token: Token { content: "Hi", start_index: 0, end_index: 2, line_col: (1, 1) } })], comments: [], used_variables: [], slots: [] })");
  StaticNamedSlot slot{tok("foo", 16, 1, 17), true};
  EXPECT_EQ(debug_text(slot),
            R"(StaticNamedSlot { token: Token { content: "foo", start_index: 16, end_index: 19, line_col: (1, 17) }, required: Some(true) })");
  // An unset flag must read None, distinct from Some(false).
  slot.required.reset();
  EXPECT_EQ(debug_text(slot),
            R"(StaticNamedSlot { token: Token { content: "foo", start_index: 16, end_index: 19, line_col: (1, 17) }, required: None })");

  HtmlAttr boolean_attr;
  boolean_attr.token = tok("disabled");
  boolean_attr.set_key(tok("disabled"));
  // The token texts are built with debug_text, as their format is pinned above; what this checks
  // is the order of the fields and how the unset ones print.
  EXPECT_EQ(debug_text(boolean_attr),
            "HtmlAttr { token: " + debug_text(tok("disabled")) + ", key: " +
                debug_text(tok("disabled")) +
                ", value: None, inner_value: None, quote_char: None, kind: Static, comments: [], "
                "used_variables: [], fill_data_pattern: None, foreign_parts: [] }");

  // std::map iterates in key order, so "a" comes out first although "b" is listed first.
  std::map<std::string, std::vector<std::string>> fields{{"b", {"x"}}, {"a", {}}};
  EXPECT_EQ(debug_text(fields), R"({"a": [], "b": ["x"]})");
}

TEST(DebugText, NodesNameTheirVariant) {
  Template t = nested_template(1);
  // rfind with position 0 can match only at index 0, so this is a prefix test.
  EXPECT_EQ(debug_text(t.elements[0]).rfind("Node(WithBody { start_tag: HtmlStartTag {", 0), 0u);
  const std::string with_body = debug_text(t.elements[0]);
  EXPECT_NE(with_body.find(", body: Template { elements: [Text(Text { token: Token { content: \"leaf\""),
            std::string::npos);
  // The first closing brace ends the inner Template. The fields after it belong to the node, so
  // this tail shows that the writer returns to the outer record once the body is done; the last
  // two characters close WithBody and Node.
  EXPECT_TRUE(with_body.ends_with(
      "comments: [], used_variables: [], slots: [] }, used_variables: [], "
      "introduced_variables: [], comments: [], contains_fills: false })"))
      << with_body;
  TemplateElement self_closing{Node{NodeSelfClosing{}}};
  EXPECT_EQ(debug_text(self_closing).rfind("Node(SelfClosing { start_tag: ", 0), 0u);
}

TEST(Repr, ClassTexts) {
  EXPECT_EQ(repr(Token{"{#a #}", 0, 6, {1, 1}}),
            "Token(content='{#a #}', start_index=0, end_index=6, line_col=(1, 1))");
  // Content goes in raw: the newline and the single quote stay unescaped, unlike in debug text.
  EXPECT_EQ(repr(Token{"a\n'", 0, 3, {1, 1}}),
            "Token(content='a\n'', start_index=0, end_index=3, line_col=(1, 1))");
  // Only the outermost record uses the name=value form; the tokens inside it are written as debug
  // text.
  EXPECT_EQ(repr(Comment{Token{"{#a #}", 0, 6, {1, 1}}, Token{"a ", 2, 4, {1, 3}}}),
            R"(Comment(token=Token { content: "{#a #}", start_index: 0, end_index: 6, line_col: (1, 1) }, )"
            R"(value=Token { content: "a ", start_index: 2, end_index: 4, line_col: (1, 3) }))");
  EXPECT_EQ(repr(text_element("Hi")),
            R"(TemplateElement::Text(Text { token: Token { content: "Hi", start_index: 0, end_index: 2, line_col: (1, 1) } }))");
  EXPECT_EQ(repr(Template{}), "Template(elements=[], used_variables=[], slots=[])");
  EXPECT_EQ(repr(HtmlAttrKind::Template), "HtmlAttrKind::Template");
  EXPECT_EQ(repr(TagRules{}),
            "TagRules(allowed_attrs=None, required_attrs=[], allowed_slots=None, "
            "required_slots=[], slot_data_fields={})");
  // Strings and flags keep their debug form here: double quotes, and a lower-case false rather
  // than Python's False.
  EXPECT_EQ(repr(ForeignSpan{0, 3, "x"}),
            R"(ForeignSpan(start_byte=0, end_byte=3, provider="x", ordinal=0, may_control_body=false))");
  EXPECT_EQ(repr(ParseOptions{}), "ParseOptions(foreign_spans=[], source_offset=0, root_source=None)");
  EXPECT_EQ(repr(ParseOptions{{ForeignSpan{1, 2, "p", 3, true}}, 4, std::string()}),
            R"(ParseOptions(foreign_spans=[ForeignSpan { start_byte: 1, end_byte: 2, provider: "p", )"
            R"(ordinal: 3, may_control_body: true }], source_offset=4, root_source=Some("")))");
  EXPECT_EQ(repr(ParseDiagnostic{"zelvo.parse.value", "boom"}),
            R"(ParseDiagnostic(code="zelvo.parse.value", start_index=None, end_index=None, )"
            R"(start_line=None, start_column=None, end_line=None, end_column=None))");
  TagRules rules;
  // A list that is set but empty prints Some([]), where the default rules above print None.
  rules.allowed_attrs = std::vector<std::vector<std::string>>{};
  // Map keys are escaped like values: the key b" prints as "b\"".
  rules.slot_data_fields = {{"b\"", {"\n"}}, {"a", {}}};
  EXPECT_EQ(repr(rules),
            R"(TagRules(allowed_attrs=Some([]), required_attrs=[], allowed_slots=None, )"
            R"(required_slots=[], slot_data_fields={"a": [], "b\"": ["\n"]}))");
}

TEST(Repr, NodesLeaveOutContainsFills) {
  NodeSelfClosing n;
  n.contains_fills = true;
  const std::string text = repr(Node{n});
  EXPECT_EQ(text.rfind("Node::SelfClosing(start_tag=HtmlStartTag { ", 0), 0u);
  EXPECT_EQ(text.find("contains_fills"), std::string::npos);
  // Inside a TemplateElement the same node is written as debug text, which does show the flag.
  EXPECT_NE(repr(TemplateElement{Node{n}}).find("contains_fills: true"), std::string::npos);
  EXPECT_EQ(repr(Node{NodeWithBody{}}).rfind("Node::WithBody(start_tag=", 0), 0u);
}

TEST(DebugText, DeepTreeUsesNoStack) {
  // Deep enough that a writer using a stack frame per level should overflow the small stack.
  constexpr std::size_t kDeep = 20000;
  // Declared outside the lambda so that the text outlives the small-stack run and can be searched
  // afterwards; the tree itself is destroyed inside that run.
  std::string text;
  run_on_small_stack([&] {
    Template t = nested_template(kDeep);
    text = repr(t);
  });
  std::size_t count = 0;
  // Each nested node writes its variant name once, so the matches count the levels; a level
  // dropped or written twice would change the total.
  for (std::size_t at = text.find("WithBody {"); at != std::string::npos;
       at = text.find("WithBody {", at + 1))
    ++count;
  EXPECT_EQ(count, kDeep);
  // The leaf lies in the innermost body, so finding it shows that the writer got to the bottom.
  EXPECT_NE(text.find("content: \"leaf\""), std::string::npos);
}

}  // namespace
}  // namespace zelvo::ast
