// The built-in tag tables and the name predicates with their letter-case rules.
#include <gtest/gtest.h>

#include "template_parser/predicates.h"
#include "template_parser/tag_tables.h"

namespace zelvo::parser {
namespace {

using Groups = std::vector<std::vector<std::string>>;

// In these rules an absent list and an empty list mean opposite things: no value leaves attributes
// or slots unrestricted, while a present but empty list permits none.
TEST(TagTables, BuiltinRules) {
  // z-else and z-empty allow no attributes; z-slot, z-component, z-element any.
  for (const char* tag : {"z-else", "z-empty", "z-raw"}) {
    // An unknown tag yields a null pointer, so the lookup has to stop the test here before the
    // next line dereferences it.
    ASSERT_NE(builtin_tag_rules(tag), nullptr) << tag;
    EXPECT_EQ(builtin_tag_rules(tag)->allowed_attrs, Groups{}) << tag;
  }
  for (const char* tag : {"z-slot", "z-component", "z-element"}) {
    EXPECT_FALSE(builtin_tag_rules(tag)->allowed_attrs.has_value()) << tag;
  }
  const ast::TagRules* fill = builtin_tag_rules("z-fill");
  // The required group and the allowed groups differ on purpose in this expectation: z-bind stands
  // in the required one and in none of the allowed ones.
  EXPECT_EQ(fill->required_attrs, (Groups{{"name", "z-name", "z-bind"}}));
  EXPECT_EQ(*fill->allowed_attrs, (Groups{{"name", "z-name"}, {"data"}, {"fallback"}}));
  EXPECT_EQ(builtin_tag_rules("z-if")->required_attrs, (Groups{{"cond"}}));
  EXPECT_EQ(builtin_tag_rules("z-for")->allowed_attrs, (Groups{{"each"}}));
  // Slots: z-element only default, z-component and control flow any.
  EXPECT_EQ(builtin_tag_rules("z-element")->allowed_slots, (std::vector<std::string>{"default"}));
  EXPECT_FALSE(builtin_tag_rules("z-component")->allowed_slots.has_value());
  EXPECT_FALSE(builtin_tag_rules("z-if")->allowed_slots.has_value());
  EXPECT_TRUE(builtin_tag_rules("z-component")->slot_data_fields.empty());
  // Exact, lower-case keys only.
  EXPECT_EQ(builtin_tag_rules("Z-IF"), nullptr);
  EXPECT_EQ(builtin_tag_rules("z-IF"), nullptr);
  EXPECT_EQ(builtin_tag_rules("div"), nullptr);
}

// Comparing the joined text pins the order of the list as well as its contents. z-elif counts
// itself among its predecessors, so chains of it can follow one z-if. A tag without predecessors
// and a name in the wrong case both give an empty list.
TEST(TagTables, ControlFlowPredecessorsInTableOrder) {
  EXPECT_EQ(format_tag_list(control_flow_predecessors("z-elif")), "<z-if>, <z-elif>");
  EXPECT_EQ(format_tag_list(control_flow_predecessors("z-else")), "<z-if>, <z-elif>");
  EXPECT_EQ(format_tag_list(control_flow_predecessors("z-empty")), "<z-for>");
  EXPECT_TRUE(control_flow_predecessors("z-if").empty());
  EXPECT_TRUE(control_flow_predecessors("z-ELSE").empty());
}

TEST(Predicates, LetterCaseRules) {
  EXPECT_TRUE(is_control_flow_tag("z-if"));
  EXPECT_FALSE(is_control_flow_tag("z-IF"));
  // Here the "z-" prefix must be lower case while the rest matches in either case, and the whole
  // name must match: "z-If-else" fails although it begins with a reserved name.
  EXPECT_TRUE(is_reserved_structural_tag("z-IF"));
  EXPECT_FALSE(is_reserved_structural_tag("Z-if"));
  EXPECT_FALSE(is_reserved_structural_tag("z-If-else"));
  for (const char* name : {"z-component", "z-COMPONENT", "z-my-card"}) {
    EXPECT_TRUE(is_component_tag(name)) << name;
  }
  for (const char* name : {"z-element", "z-Element", "z-slot", "div"}) {
    EXPECT_FALSE(is_component_tag(name)) << name;
  }
  EXPECT_TRUE(is_void_element("BR"));
  EXPECT_TRUE(is_void_element("Img"));
  EXPECT_FALSE(is_void_element("image"));
  // The owning tag decides how the key is compared: z-element accepts "IS", z-component needs
  // exactly "is".
  EXPECT_TRUE(is_is_attribute("z-Element", "IS"));
  EXPECT_TRUE(is_is_attribute("z-component", "is"));
  EXPECT_FALSE(is_is_attribute("z-component", "IS"));
  EXPECT_FALSE(is_is_attribute("Z-element", "is"));
  EXPECT_TRUE(is_z_is_attribute("z-element", "z-IS"));
  EXPECT_FALSE(is_z_is_attribute("z-element", "Z-is"));
  EXPECT_FALSE(is_z_is_attribute("z-component", "z-IS"));
  for (const char* key : {"@click", "z-@click", "x-on:click", "$z-props", "z-$z-props"}) {
    EXPECT_TRUE(is_client_event_or_props(key)) << key;
  }
  // A bare prefix is not enough: "z-" leaves an empty key, and "x-on" lacks the colon that
  // "x-on:click" has.
  EXPECT_FALSE(is_client_event_or_props("z-"));
  EXPECT_FALSE(is_client_event_or_props("x-on"));
  EXPECT_TRUE(is_html_style_tag("div"));
  EXPECT_TRUE(is_html_style_tag("z-ELEMENT"));
  EXPECT_FALSE(is_html_style_tag("z-card"));
}

TEST(Predicates, ControlFlowRoleUsesTheFixedOrder) {
  auto named = [](std::string_view text) {
    ast::Token t;
    t.content = text;
    return t;
  };
  ast::HtmlStartTag tag;
  tag.set_name(named("div"));
  // z-for is added first, yet the role below is z-if, so attribute order cannot decide it. A
  // control-flow tag name then outranks both attributes, and with neither present the plain tag
  // name comes back.
  for (const char* key : {"z-for", "z-if"}) {
    ast::HtmlAttr a;
    a.set_key(named(key));
    tag.attrs.push_back(a);
  }
  EXPECT_EQ(control_flow_role(tag), "z-if");
  tag.set_name(named("z-else"));
  EXPECT_EQ(control_flow_role(tag), "z-else");
  tag.attrs.clear();
  tag.set_name(named("li"));
  EXPECT_EQ(control_flow_role(tag), "li");
}

TEST(Predicates, TrimAndFragments) {
  EXPECT_EQ(trim_whitespace("\t x \n"), "x");
  // Unicode White_Space: no-break space, ideographic space, line separator.
  EXPECT_EQ(trim_whitespace("\xC2\xA0x\xE3\x80\x80\xE2\x80\xA8"), "x");
  EXPECT_EQ(trim_whitespace("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not
  EXPECT_TRUE(is_whitespace_only(""));

  auto f = strip_fragment_delimiters("  <>a b</> ");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->inner, "a b");
  // Offsets count bytes of the untrimmed input: two spaces and "<>" put the inner text at 4, and
  // its three bytes end at 7.
  EXPECT_EQ(f->start, 4u);
  EXPECT_EQ(f->end, 7u);
  // An empty fragment is still a fragment, so it gives a value with empty inner text, unlike the
  // unclosed inputs below, which give none.
  EXPECT_EQ(strip_fragment_delimiters("<></>")->inner, "");
  EXPECT_FALSE(strip_fragment_delimiters("<>a</").has_value());
  EXPECT_FALSE(strip_fragment_delimiters("<></").has_value());
}

}  // namespace
}  // namespace zelvo::parser
