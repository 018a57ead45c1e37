// The structural validation of finished nodes: every check's message and the
// place it is reported at, the order of the checks, slots and fills, and
// control-flow sequencing.
#include <gtest/gtest.h>

#include "template_parser/tests/test_support.h"

namespace zelvo::parser {
namespace {

using testing::Case;
using testing::error_of;
using testing::parse_placed;

// Builds a one-entry rule map and hands it out as shared and const, so one map can serve many
// parses without a test changing it between them. The tag is stored exactly as given, with no
// lowering of case, and a test below relies on that.
std::shared_ptr<const TagRulesMap> rules_for(std::string tag, ast::TagRules rules) {
  auto map = std::make_shared<TagRulesMap>();
  map->emplace(std::move(tag), std::move(rules));
  return map;
}

// Runs a table of inputs through the parser and compares whole outcome strings, where "ok" stands
// for a parse without error. The checks are EXPECT, so one bad row doesn't hide the later ones,
// and the input is streamed to tell which row failed. A null rules pointer means that no user
// rules apply.
void expect_errors(std::span<const Case> cases,
                   std::shared_ptr<const TagRulesMap> rules = nullptr) {
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input, rules), c.expected) << c.input;
}

// The numbers after '@' are offsets into the input, with the end excluded. In the first row "<div
// " takes 5 characters and class="a" another 9, so the second attribute starts after a space at 15
// and ends at 24. A clash is reported at the later attribute, not at the first. The merged pairs
// class/z-class and style/z-style pass on a plain element, while the same class pair on a
// component is refused. Repeating z-bind is allowed.
TEST(Validation, AttributeNames) {
  const Case cases[] = {
      {"<div class=\"a\" CLASS=\"b\"></div>",
       "Duplicate attribute 'CLASS' found. Each attribute name can only appear once (except "
       "'z-bind'). @15..24"},
      // Component tags compare names exactly.
      {"<z-card class=\"a\" CLASS=\"b\"></z-card>", "ok"},
      {"<div class=\"a\" z-class=\"b\" style=\"\" z-style=\"c\"></div>", "ok"},
      {"<div title=\"a\" z-title=\"b\"></div>",
       "Attributes 'title' and 'z-title' provide the same logical attribute 'title'. Choose one "
       "explicit spelling; use 'z-bind' for values supplied dynamically. @15..26"},
      {"<z-card class=\"a\" z-class=\"b\"></z-card>",
       "Attributes 'class' and 'z-class' provide the same logical attribute 'class'. Choose one "
       "explicit spelling; use 'z-bind' for values supplied dynamically. @18..29"},
      {"<z-card @click=\"a\" z-@click=\"b\"></z-card>", "ok"},
      {"<div @click=\"a\" z-@click=\"b\"></div>",
       "Attributes '@click' and 'z-@click' provide the same logical attribute '@click'. Choose one "
       "explicit spelling; use 'z-bind' for values supplied dynamically. @16..28"},
      {"<div z-bind=\"a\" z-bind=\"b\"></div>", "ok"},
      {"<div z-if=\"a\" z-elif=\"b\"></div>",
       "Cannot have both 'z-if' and 'z-elif' attributes on the same tag. Only one control flow "
       "attribute from the group [z-if, z-elif, z-else] is allowed. @14..24"},
      {"<div z-if=\"a\" z-for=\"x in xs\"></div>", "ok"},
      {"<div z-empty z-else></div>",
       "Cannot have 'z-else' together with 'z-empty'. 'z-else' has higher priority and will wrap "
       "the content before 'z-empty'. @5..12"},
      // A z-slot is neither HTML-style nor a component: name and z-name clash.
      {"<z-slot name=\"a\" z-name=\"b\"></z-slot>",
       "Attributes 'name' and 'z-name' provide the same logical attribute 'name'. Choose one "
       "explicit spelling; use 'z-bind' for values supplied dynamically. @17..27"},
  };
  expect_errors(cases);
}

// Repeats the duplicate and logical-name checks with 40 other attributes in front, so that lookup
// among many names gives the same answers as among few: A7 still matches a7 whatever the case, and
// z-a3 still clashes with a3.
TEST(Validation, AttributeNamesOnTagsWithManyAttributes) {
  std::string many = "<div";
  // These attributes have no value, so the prefix length is 4 for the tag, 10 times 3 for a0 to a9
  // and 30 times 4 for a10 to a39: 154 characters in all.
  for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i);
  EXPECT_EQ(error_of(many + " title=\"x\"></div>"), "ok");
  // Gives the end offset of an attribute appended to the prefix. The tail must include its leading
  // space, which is why the expected start is the prefix length plus 1: " A7" runs from 155 to
  // 157. The prefix is captured by reference and must stay unchanged, which holds because each
  // input is built as a new string.
  auto at = [&](std::string_view tail) { return std::to_string(many.size() + tail.size()); };
  EXPECT_EQ(error_of(many + " A7></div>"),
            "Duplicate attribute 'A7' found. Each attribute name can only appear once (except "
            "'z-bind'). @" + std::to_string(many.size() + 1) + ".." + at(" A7"));
  EXPECT_EQ(error_of(many + " z-a3=\"b\"></div>"),
            "Attributes 'a3' and 'z-a3' provide the same logical attribute 'a3'. Choose one explicit "
            "spelling; use 'z-bind' for values supplied dynamically. @" +
                std::to_string(many.size() + 1) + ".." + at(" z-a3=\"b\""));
}

// A value of blanks counts as empty, as z-bind=" " shows, and a missing value is treated like an
// empty one for z-if and z-title. The last rows use a template value, written <>...</>, where an
// expression is required: a mapping for z-bind, a name for z-is and z-name.
TEST(Validation, AttributeValues) {
  const Case cases[] = {
      {"<p z-title></p>",
       "Dynamic attribute 'z-title' must have a non-empty value. Write 'title' for a static "
       "boolean attribute, or give it an expression: z-title=\"...\". @3..10"},
      {"<p z-if></p>", "'z-if' attribute must have a non-empty value. @3..7"},
      {"<p z-bind=\" \"></p>", "'z-bind' attribute must have a non-empty value. @3..13"},
      {"<z-element is=\"\"></z-element>",
       "Tag '<z-element>' static 'is' must have a non-empty value. @11..16"},
      {"<z-card><z-fill name=\"\"></z-fill></z-card>",
       "Tag '<z-fill>' static 'name' must have a non-empty value. @16..23"},
      {"<z-card z-bind=\"<>x</>\"></z-card>",
       "'z-bind' must be an expression that resolves to a mapping; template values are not "
       "allowed. @8..23"},
      {"<z-component z-is=\"<>x</>\"></z-component>",
       "'z-is' on '<z-component>' must be an expression; template values are not allowed. @13..26"},
      {"<z-slot z-name=\"<>x</>\"></z-slot>",
       "'z-name' on '<z-slot>' must be an expression; template values are not allowed. @8..23"},
  };
  expect_errors(cases);
}

TEST(Validation, TagNameCaseClientPropsAndMetadata) {
  const Case cases[] = {
      {"<Z-Card></Z-Card>",
       "Zelvo component tag prefixes are lowercase. Write '<z-Card>' instead of '<Z-Card>'. @1..7"},
      {"<z-card></Z-Card>",
       "Zelvo component tag prefixes are lowercase. Write '</z-Card>' instead of '</Z-Card>'. "
       "@10..16"},
      {"<z-IF cond=\"a\"></z-IF>",
       "Reserved Zelvo structural tags are lowercase. Write '<z-if>' instead of '<z-IF>'. @1..5"},
      {"<z-If-else></z-If-else>", "ok"},
      {"<z-Component is=\"x\"></z-Component>", "ok"},
      {"<div\n  $z-props=\"a\"></div>",
       "'$z-props' is not supported on '<div>' (line 2, column 3). It is a client props directive "
       "and belongs on a Zelvo component tag, including '<z-component>'. @7..19"},
      {"<z-element is=\"a\" $z-props=\"b\"></z-element>",
       "'$z-props' is not supported on '<z-element>' (line 1, column 19). It is a client props "
       "directive and belongs on a Zelvo component tag, including '<z-component>'. @18..30"},
      {"<z-card $z-props=\"a\"></z-card><z-component is=\"x\" $z-props=\"b\"></z-component>", "ok"},
      {"<z-card $z-props=\"  \"></z-card>",
       "'$z-props' must have a non-empty client expression value, e.g. $z-props=\"{ theme: "
       "currentTheme }\". @8..21"},
      {"<z-card $Z-PROPS=\"a\"></z-card>",
       "Zelvo client directive names are lowercase. Write '$z-props' or 'z-$z-props' instead of "
       "'$Z-PROPS'. @8..20"},
      {"<z-card Z-$Z-PROPS=\"a\"></z-card>",
       "Zelvo client directive names are lowercase. Write '$z-props' or 'z-$z-props' instead of "
       "'Z-$Z-PROPS'. @8..22"},
      {"<z-if cond=\"a\" #z-key=\"k\"></z-if>",
       "'#z-key' is not supported on '<z-if>' (line 1, column 16). It belongs on a plain HTML "
       "element (the morph pairing key) or on a component tag (the key of the child instance). "
       "@15..25"},
      {"<z-slot #z-ignore></z-slot>",
       "'#z-ignore' is not supported on '<z-slot>' (line 1, column 9). It belongs on a plain HTML "
       "element (the ignored subtree) or on a component tag (the ignored component range). @8..17"},
      {"<z-element is=\"a\" #z-key=\"k\" #z-ignore></z-element>", "ok"},
  };
  expect_errors(cases);
}

// Failures of a tag's attribute rules are reported over the whole start tag rather than at the
// attribute: x on z-else gives 22..36. A name repeated on z-fill gets this rule's message, not the
// duplicate-attribute one. z-bind meets the need for a name, since the mapping may supply it.
// Upper-case IS is accepted on z-element but doesn't count as 'is' on z-component.
TEST(Validation, BuiltinTagRules) {
  const Case cases[] = {
      {"<z-if cond=\"a\"></z-if><z-else x=\"1\"></z-else>",
       "Tag '<z-else>' can only have the following attributes: ''. Found invalid attributes: x. "
       "@22..36"},
      {"<z-if></z-if>", "Tag '<z-if>' must have a 'cond' attribute. @0..6"},
      {"<z-card><z-fill name=\"a\" name=\"b\"></z-fill></z-card>",
       "Tag '<z-fill>' must have only one of the attributes: name, z-name, but found multiple: "
       "name, name. @8..34"},
      {"<z-card><z-fill name=\"a\" z-name=\"b\"></z-fill></z-card>",
       "Tag '<z-fill>' must have only one of the attributes: name, z-name, but found multiple: "
       "name, z-name. @8..36"},
      {"<z-card><z-fill z-bind=\"x\"></z-fill></z-card>", "ok"},
      {"<z-card><z-fill></z-fill></z-card>",
       "Tag '<z-fill>' must have one of the following attributes: 'name', 'z-name', 'z-bind'. "
       "@8..16"},
      {"<z-element IS=\"div\"></z-element>", "ok"},
      {"<z-component IS=\"a\"></z-component>",
       "Tag '<z-component>' must have one of the following attributes: 'is', 'z-is', 'z-bind'. "
       "@0..20"},
      // The raw element runs the attribute rules too.
      {"<z-raw x=\"1\"></z-raw>",
       "Tag '<z-raw>' can only have the following attributes: ''. Found invalid attributes: x. "
       "@0..13"},
  };
  expect_errors(cases);
}

TEST(Validation, UserTagRules) {
  ast::TagRules no_attributes;
  // This leaves an allow list that is present but empty, so ordinary attributes are refused and
  // the message shows '' as the list. The rows below show that #z-key and z-bind are exempt: with
  // both beside a, the error lists a alone.
  no_attributes.allowed_attrs.emplace();
  auto div = rules_for("div", no_attributes);
  const Case cases[] = {
      {"<div a=\"1\" #z-key=\"k\" z-bind=\"b\"></div>",
       "Tag '<div>' can only have the following attributes: ''. Found invalid attributes: a. "
       "@0..33"},
      {"<DIV b></DIV>",
       "Tag '<DIV>' can only have the following attributes: ''. Found invalid attributes: b. "
       "@0..7"},
      {"<div #z-key=\"k\" z-bind=\"b\"></div>", "ok"},
  };
  // The lower-case key "div" also applies to <DIV>, and the message keeps the spelling used in the
  // input.
  expect_errors(cases, div);
  // A key with an upper-case letter matches no tag; rules for built-in tags are never used.
  EXPECT_EQ(error_of("<div a=\"1\"></div>", rules_for("Div", no_attributes)), "ok");
  // If the user's empty allow list were applied here, cond would be refused.
  EXPECT_EQ(error_of("<z-if cond=\"a\"></z-if>", rules_for("z-if", no_attributes)), "ok");

  // On component tags, client event listeners are invisible to the rules.
  auto card = rules_for("z-card", no_attributes);
  EXPECT_EQ(error_of("<z-card @click=\"a\" x-on:click=\"b\" z-@x=\"c\"></z-card>", card), "ok");

  ast::TagRules required;
  // Each inner list is a set of alternatives, and all the groups must be met: one of id or z-id,
  // and also href. Groups are checked in order, and a group with a single name gets the shorter
  // wording.
  required.required_attrs = {{"id", "z-id"}, {"href"}};
  auto link = rules_for("my-link", required);
  EXPECT_EQ(error_of("<my-link href=\"a\"></my-link>", link),
            "Tag '<my-link>' must have one of the following attributes: 'id', 'z-id'. @0..18");
  EXPECT_EQ(error_of("<my-link id=\"a\"></my-link>", link),
            "Tag '<my-link>' must have a 'href' attribute. @0..16");
  // A single z-bind meets both groups, because the names it will supply are not known while
  // parsing.
  EXPECT_EQ(error_of("<my-link z-bind=\"a\"></my-link>", link), "ok");
}

// Control-flow tags are transparent when looking for the component around a fill, so a fill inside
// z-if inside z-card is fine. With z-if alone around it there is no component to find, and the
// error is the same as at the top level. A plain element or a z-slot in between ends the search
// and is named in the message.
TEST(Validation, FillPlacement) {
  const Case cases[] = {
      {"<z-fill name=\"a\"></z-fill>",
       "Tag '<z-fill>' must be inside a component tag (e.g., '<z-component>' or '<z-MyComp>'). "
       "@0..17"},
      {"<z-if cond=\"c\"><z-fill name=\"a\"></z-fill></z-if>",
       "Tag '<z-fill>' must be inside a component tag (e.g., '<z-component>' or '<z-MyComp>'). "
       "@15..32"},
      {"<div><z-fill name=\"a\"></z-fill></div>",
       "Tag '<z-fill>' cannot be inside '<div>'. It must be inside a component tag (e.g., "
       "'<z-component>' or '<z-MyComp>'). @5..22"},
      {"<z-slot><z-fill name=\"a\"></z-fill></z-slot>",
       "Tag '<z-fill>' cannot be inside '<z-slot>'. It must be inside a component tag (e.g., "
       "'<z-component>' or '<z-MyComp>'). @8..25"},
      {"<z-card><z-if cond=\"c\"><z-fill name=\"a\"></z-fill></z-if></z-card>", "ok"},
      {"<z-element is=\"x\"><z-fill name=\"default\"></z-fill></z-element>", "ok"},
  };
  expect_errors(cases);
}

// Duplicate names are an error among direct fills, but two branches of a z-if/z-else chain may
// both fill 'a', since at most one of them runs. Beside fills, blank text and {# #} comments are
// allowed, while other text and expressions are reported at their own place. z-element takes body
// text or a fill named default and refuses other slot names.
TEST(Validation, SlotsAndFills) {
  const Case cases[] = {
      {"<z-card><z-if cond=\"c\"><z-fill name=\"a\"></z-fill></z-if>"
       "<z-else><z-fill name=\"a\"></z-fill></z-else></z-card>",
       "ok"},
      {"<z-card><z-fill name=\"a\"></z-fill> <z-fill name=\"a\"></z-fill></z-card>",
       "Duplicate <z-fill> with name='a' found. Each fill name can only appear once. @35..52"},
      {"<z-card><z-fill name=\"a\"></z-fill> x </z-card>",
       "Text cannot appear next to '<z-fill>' tags. When a component body contains '<z-fill>' "
       "tags, all other content must be inside the fills (whitespace-only text is allowed for "
       "formatting). @34..37"},
      {"<z-card>{{ x }}<z-fill name=\"a\"></z-fill></z-card>",
       "Expression cannot appear next to '<z-fill>' tags. When a component body contains "
       "'<z-fill>' tags, all other content must be inside the fills. @8..15"},
      {"<z-card>\n  {# note #}\n  <z-fill name=\"a\"></z-fill>\n</z-card>", "ok"},
      {"<z-element is=\"x\"><z-fill name=\"x\"></z-fill></z-element>",
       "Tag '<z-element>' does not allow a slot named 'x'. @18..35"},
      {"<z-element is=\"x\">text</z-element>", "ok"},
  };
  expect_errors(cases);

  ast::TagRules one_slot;
  one_slot.allowed_slots = std::vector<std::string>{"a"};
  auto card = rules_for("z-card", one_slot);
  // The one allowed slot is already filled statically, and two more fills have names unknown until
  // run time. That makes 1 + 2 = 3 fills for 1 slot, so they cannot all be valid whatever names
  // they get.
  EXPECT_EQ(error_of("<z-card><z-fill name=\"a\"></z-fill><z-fill z-name=\"n\"></z-fill>"
                     "<z-fill z-bind=\"m\"></z-fill></z-card>",
                     card),
            "Tag '<z-card>' allows 1 slot(s), but 1 are statically filled and there are 2 "
            "additional dynamic fill(s) outside control flow. The dynamic fill(s) will either "
            "duplicate an existing slot or use a non-allowed name. @0..8");
  // The same two dynamic fills inside a z-if are left out of that count, because the branch may
  // not run.
  EXPECT_EQ(error_of("<z-card><z-fill name=\"a\"></z-fill><z-if cond=\"c\"><z-fill z-name=\"n\">"
                     "</z-fill><z-fill z-bind=\"m\"></z-fill></z-if></z-card>",
                     card),
            "ok");

  ast::TagRules none_allowed;
  // Present but empty means that no slot is allowed, not even the default one. Leaving the field
  // unset puts no limit on slot names, as the required-slot cases below rely on.
  none_allowed.allowed_slots.emplace();
  EXPECT_EQ(error_of("<z-card>x</z-card>", rules_for("z-card", none_allowed)),
            "Tag '<z-card>' does not allow a 'default' slot, but body content was provided. @0..8");
  // Blank body text doesn't count as default content, so a component that takes no slots may still
  // be written with space inside.
  EXPECT_EQ(error_of("<z-card> </z-card>", rules_for("z-card", none_allowed)), "ok");

  ast::TagRules two_required;
  two_required.required_slots = {"a", "b"};
  auto req = rules_for("z-card", two_required);
  // One fill cannot cover two required slots, so this fails on the count, before any missing name
  // is mentioned.
  EXPECT_EQ(error_of("<z-card><z-fill name=\"a\"></z-fill></z-card>", req),
            "Tag '<z-card>' requires 2 slot(s), but only 1 <z-fill> tag(s) were provided. @0..8");
  // The dynamic fill may turn out to be 'b', so two fills for two required slots are accepted.
  EXPECT_EQ(error_of("<z-card><z-fill name=\"a\"></z-fill><z-fill z-name=\"n\"></z-fill></z-card>",
                     req),
            "ok");
  ast::TagRules default_required;
  default_required.required_slots = {"default"};
  // A body without fills counts as filling the slot 'default', which satisfies the rule here. With
  // 'a' required instead, the same body fails, and the error names the missing slot rather than
  // giving a count.
  EXPECT_EQ(error_of("<z-card>body</z-card>", rules_for("z-card", default_required)), "ok");
  ast::TagRules a_required;
  a_required.required_slots = {"a"};
  EXPECT_EQ(error_of("<z-card>body</z-card>", rules_for("z-card", a_required)),
            "Tag '<z-card>' must have a slot named 'a'. @0..8");
}

// Four slots are declared but three are registered. The one with name="a" before z-bind is left
// out, since the later mapping may replace the name. With z-bind first the written name wins, so
// 'c' is registered, but whether it is required stays unknown and is stored as nullopt.
TEST(Validation, SlotRegistration) {
  auto t = parse_placed(
      "<z-slot></z-slot><z-slot name=\"a\" z-bind=\"b\"></z-slot>"
      "<z-slot z-bind=\"b\" name=\"c\"></z-slot><z-slot name=\"d\" required=\"false\"></z-slot>");
  ASSERT_TRUE(t.ok()) << testing::describe(t.error());
  // Stops the test here on a wrong count, because the lines below index the first three entries.
  ASSERT_EQ(t->slots().size(), 3u);
  // A slot without a name is registered as "default". That word isn't in the input, so its token
  // takes the range of the start tag, 0 to 8.
  EXPECT_EQ(t->slots()[0].token, (ast::Token{"default", 0, 8, {1, 1}}));
  EXPECT_EQ(t->slots()[0].required, false);
  EXPECT_EQ(t->slots()[1].token.content, "c");
  EXPECT_EQ(t->slots()[1].required, std::nullopt);
  EXPECT_EQ(t->slots()[2].token.content, "d");
  // Writing the attribute is what counts, not its value: required="false" still makes the slot
  // required.
  EXPECT_EQ(t->slots()[2].required, true);
  // Slots declared at any depth reach every template above them.
  auto deep = parse_placed("<div><p><z-slot name=\"x\"></z-slot></p></div>");
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(deep->slots().size(), 1u);
}

// Between the parts of a chain, blank text and {# #} comments are skipped, while expressions and
// HTML comments break it. The attribute forms take part like the tags do: <li z-for> may be
// followed by <z-empty>, and z-if and z-elif may sit on different elements. An error for such an
// attribute covers the element's whole start tag, as 7..18 for <li z-else>. Beside a fill, a <div
// z-if> counts as a div, whereas a <z-if> tag is accepted if it holds nothing but fills, control
// flow and blanks.
TEST(Validation, ControlFlowSequencing) {
  const Case cases[] = {
      {"<z-else></z-else>",
       "Tag '<z-else>' must follow one of: <z-if>, <z-elif>. No previous tag found. @0..8"},
      {"<z-if cond=\"a\"></z-if>\n <z-elif cond=\"b\"></z-elif> <z-else></z-else>", "ok"},
      {"<z-if cond=\"a\"></z-if>{{ x }}<z-else></z-else>",
       "Tag '<z-else>' must follow one of: <z-if>, <z-elif>. Found other content in between. "
       "@29..37"},
      {"<z-if cond=\"a\"></z-if>{# c #}<z-else></z-else>", "ok"},
      {"<z-if cond=\"a\"></z-if><!-- c --><z-else></z-else>",
       "Tag '<z-else>' must follow one of: <z-if>, <z-elif>. Found other content in between. "
       "@32..40"},
      {"<z-if cond=\"a\"></z-if><z-empty></z-empty>",
       "Tag '<z-empty>' must follow one of: <z-for>. Found '<z-if>' instead. @22..31"},
      {"<li z-for=\"x in xs\"></li><z-empty></z-empty>", "ok"},
      {"<p z-if=\"a\"></p><div z-elif=\"b\"></div>", "ok"},
      {"<p></p><li z-else></li>",
       "Tag '<z-else>' must follow one of: <z-if>, <z-elif>. Found '<p>' instead. @7..18"},
      // Grouping of fills in component bodies.
      {"<z-card><div></div><z-fill name=\"a\"></z-fill></z-card>",
       "Tag '<z-fill>' cannot follow '<div>' here. '<z-fill>' (and control flow) tags must be "
       "grouped together, not mixed with other tags. @19..36"},
      {"<z-card><z-fill name=\"a\"></z-fill><div></div></z-card>",
       "Tag '<div>' cannot follow '<z-fill>' here. '<z-fill>' (and control flow) tags must be "
       "grouped together, not mixed with other tags. @34..39"},
      {"<z-card><z-fill name=\"a\"></z-fill><z-if cond=\"b\"><div></div></z-if></z-card>",
       "Control flow tag '<z-if>' is a sibling of '<z-fill>' but contains non-fill content. When "
       "mixed with '<z-fill>' tags, control flow tags must contain only '<z-fill>' or other "
       "control flow tags. @34..49"},
      {"<z-card><z-fill name=\"a\"></z-fill><z-if cond=\"b\"> <z-fill name=\"c\"></z-fill>"
       "</z-if></z-card>",
       "ok"},
      {"<z-card><z-fill name=\"a\"></z-fill><div z-if=\"b\"></div></z-card>",
       "Tag '<div>' cannot follow '<z-fill>' here. '<z-fill>' (and control flow) tags must be "
       "grouped together, not mixed with other tags. @34..48"},
      // Without fills, control flow and other tags mix freely.
      {"<div></div><z-if cond=\"a\"></z-if><p></p>", "ok"},
  };
  expect_errors(cases);
}

// A child is finished and checked before the node around it. The outer <z-if> has no cond and
// would give an error at 0..6, yet the result is the child's error at 6..14, so the first failure
// ends the parse.
TEST(Validation, InnerFailuresStopBeforeTheParent) {
  // The inner z-else is reported although its parent is also invalid.
  EXPECT_EQ(error_of("<z-if><z-else></z-else></z-if>"),
            "Tag '<z-else>' must follow one of: <z-if>, <z-elif>. No previous tag found. @6..14");
}

TEST(Validation, ContainsFills) {
  auto t = parse_placed("<z-card><z-if cond=\"a\"><z-fill name=\"x\"></z-fill></z-if></z-card><z-card>"
                 "</z-card>");
  ASSERT_TRUE(t.ok());
  // Fetches a top-level node as a copy, since the lambda returns by value. The index must be that
  // of a node, not of text; the two cards are written with nothing between them, so they are
  // elements 0 and 1.
  auto node = [&](std::size_t i) {
    return ast::get<ast::NodeWithBody>(*ast::node_of(t->elements.at(i)));
  };
  EXPECT_TRUE(node(0).contains_fills);
  EXPECT_FALSE(node(1).contains_fills);
}

// A body holds fills when a fill is among its elements or inside control flow
// among them, at any depth; a fill after other siblings counts as well.
TEST(Validation, ContainsFillsThroughControlFlow) {
  // The flag passes up through control flow but stops at a component: in the last row the z-card
  // holds a fill and the z-if around it doesn't. A fill isn't counted as holding itself, so in the
  // fourth row the inner flag is false. In the third row the first child is the blank z-if, so the
  // inner flag is false although the z-else after it brings the fill to the card.
  const struct {
    const char* input;
    bool outer;  // the first node's flag
    bool inner;  // that of its first child node
  } cases[] = {
      {"<z-card><z-for each=\"i in xs\"><z-if cond=\"i\"><z-fill z-name=\"i\"></z-fill></z-if>"
       "</z-for></z-card>",
       true, true},
      {"<z-card><z-if cond=\"a\">x</z-if></z-card>", false, false},
      {"<z-card><z-if cond=\"a\"> </z-if><z-else><z-fill name=\"b\"></z-fill></z-else></z-card>",
       true, false},
      {"<z-card>\n  <z-fill name=\"a\"></z-fill>\n  <z-if cond=\"b\"><z-fill name=\"b\"></z-fill>"
       "</z-if></z-card>",
       true, false},
      {"<z-if cond=\"a\"><z-card><z-fill name=\"b\"></z-fill></z-card></z-if>", false, true},
  };
  for (const auto& c : cases) {
    auto t = parse_placed(c.input);
    ASSERT_TRUE(t.ok()) << c.input;
    // Bound by reference, not copied, so the child pointer found below points into the tree, which
    // lives until the end of this iteration.
    const auto& outer = ast::get<ast::NodeWithBody>(*ast::node_of(t->elements.at(0)));
    const ast::Node* inner = nullptr;
    for (const ast::TemplateElement& e : outer.body.elements) {
      // Assigns and tests in one step, skipping elements that aren't nodes, such as the line break
      // and indent that open the fourth row's body. If no node is found the pointer ends up null,
      // and the assertion after the loop stops the test before it is dereferenced.
      if ((inner = ast::node_of(e)) != nullptr) break;
    }
    ASSERT_NE(inner, nullptr) << c.input;
    EXPECT_EQ(outer.contains_fills, c.outer) << c.input;
    EXPECT_EQ(ast::get<ast::NodeWithBody>(*inner).contains_fills, c.inner) << c.input;
  }
  // The fills found two levels down are checked against the component's slots.
  ast::TagRules one_slot;
  one_slot.allowed_slots = std::vector<std::string>{"a"};
  // Control flow exempts fills from the duplicate check and from the count of dynamic ones, but
  // not from the check of static names: 'b' isn't allowed and is reported at the fill itself. Its
  // offset is 8 + 22 + 15 = 45, the lengths of the three start tags before it.
  EXPECT_EQ(error_of("<z-card><z-for each=\"i in xs\"><z-if cond=\"i\"><z-fill name=\"b\">"
                     "</z-fill></z-if></z-for></z-card>",
                     rules_for("z-card", one_slot)),
            "Tag '<z-card>' does not allow a slot named 'b'. @45..62");
}

}  // namespace
}  // namespace zelvo::parser
