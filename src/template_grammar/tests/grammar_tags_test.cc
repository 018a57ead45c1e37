// Tags, attributes, attribute values and the spacing inside tags.
#include <gtest/gtest.h>

#include "template_grammar/tests/test_util.h"

namespace zelvo::grammar::testing {
namespace {

// Blanks and template comments inside a tag match in two ways. Before an attribute a whole run is
// one spacing_with_whitespace, as "\n\t" in "<a\n\tb>". Before the closing ">" or "/>" each blank
// or comment is a spacing of its own, so the two blanks of "<a  >" give two matches.
TEST(GrammarTags, StartEndAndSelfClosingTags) {
  // Raw string pieces are joined by the compiler into one expected dump, so the blank at the end
  // of a piece is part of the expected text. A row with a line feed or tab inside a match needs an
  // ordinary literal, or the escape stays as two characters.
  const Case cases[] = {
      {"<br/>", R"((html_tag (html_self_closing_tag (html_tag_name "br"))))"},
      {"<br />", R"((html_tag (html_self_closing_tag (html_tag_name "br") (spacing " "))))"},
      // "/" is an ordinary character of an unquoted value.
      {"<img src=a.png/>",
       R"((html_tag (html_start_tag (html_tag_name "img") (spacing_with_whitespace " ") )"
       R"((html_attribute (html_attribute_name "src") (html_attribute_value (unquoted_value "a.png/"))))))"},
      {"<img src=a.png />",
       R"((html_tag (html_self_closing_tag (html_tag_name "img") (spacing_with_whitespace " ") )"
       R"((html_attribute (html_attribute_name "src") (html_attribute_value (unquoted_value "a.png"))) (spacing " "))))"},
      {"</div class=\"x\">",
       R"((html_tag (html_end_tag (html_tag_name "div") (spacing_with_whitespace " ") )"
       R"((html_attribute (html_attribute_name "class") (html_attribute_value (double_quoted_value "\"x\""))))))"},
      {"<a<b>", R"((html_tag (html_start_tag (html_tag_name "a<b"))))"},
      {"<div >", R"((html_tag (html_start_tag (html_tag_name "div") (spacing " "))))"},
      {"<a  >", R"((html_tag (html_start_tag (html_tag_name "a") (spacing " ") (spacing " "))))"},
      {"<div {# note #}>",
       R"((html_tag (html_start_tag (html_tag_name "div") (spacing " ") (spacing (template_comment "{# note #}")))))"},
      {"<a{# c #}>", R"((html_tag (html_start_tag (html_tag_name "a") (spacing (template_comment "{# c #}")))))"},
      {"<div{# note #} id=x>",
       R"((html_tag (html_start_tag (html_tag_name "div") (spacing_with_whitespace (template_comment "{# note #}")) )"
       R"((html_attribute (html_attribute_name "id") (html_attribute_value (unquoted_value "x"))))))"},
      {"<a{# c #} b>",
       R"((html_tag (html_start_tag (html_tag_name "a") (spacing_with_whitespace (template_comment "{# c #}")) )"
       R"((html_attribute (html_attribute_name "b")))))"},
      {"<a\n\tb>",
       R"((html_tag (html_start_tag (html_tag_name "a") (spacing_with_whitespace "\n\t") (html_attribute (html_attribute_name "b")))))"},
      {"<p\tclass='a'\n>",
       R"((html_tag (html_start_tag (html_tag_name "p") (spacing_with_whitespace "\t") )"
       R"((html_attribute (html_attribute_name "class") (html_attribute_value (single_quoted_value "'a'"))) (spacing "\n"))))"},
  };
  for (const Case& c : cases) EXPECT_EQ(elements(c.input), c.expected) << c.input;
}

// Names end at whitespace, "=", "/", ">", "<" or "{#". "{{" is not among these, so "{{ attrs }}"
// inside a tag becomes three attributes named "{{", "attrs" and "}}".
TEST(GrammarTags, AttributeNamesAndValues) {
  // The prefix "#z-" alone makes a meta attribute name, even with nothing after it, while "#zkey"
  // lacks the hyphen and stays an ordinary name. A quoted value runs to the next quote of its
  // kind, across line breaks and "{{ }}", which leave no matches of their own.
  const Case cases[] = {
      {"<div class = \"a\">",
       R"((html_tag (html_start_tag (html_tag_name "div") (spacing_with_whitespace " ") )"
       R"((html_attribute (html_attribute_name "class") (html_attribute_value (double_quoted_value "\"a\""))))))"},
      {"<x #z- #z-key=1 #zkey=2>",
       R"((html_tag (html_start_tag (html_tag_name "x") (spacing_with_whitespace " ") )"
       R"((html_attribute (html_meta_attribute_name "#z-")) (spacing_with_whitespace " ") )"
       R"((html_attribute (html_meta_attribute_name "#z-key") (html_attribute_value (unquoted_value "1"))) )"
       R"((spacing_with_whitespace " ") (html_attribute (html_attribute_name "#zkey") (html_attribute_value (unquoted_value "2"))))))"},
      {"<div title=\"{{ x }}\">",
       R"((html_tag (html_start_tag (html_tag_name "div") (spacing_with_whitespace " ") )"
       R"((html_attribute (html_attribute_name "title") (html_attribute_value (double_quoted_value "\"{{ x }}\""))))))"},
      {"<div {{ attrs }}>",
       R"((html_tag (html_start_tag (html_tag_name "div") (spacing_with_whitespace " ") (html_attribute (html_attribute_name "{{")) )"
       R"((spacing_with_whitespace " ") (html_attribute (html_attribute_name "attrs")) (spacing_with_whitespace " ") )"
       R"((html_attribute (html_attribute_name "}}")))))"},
      {"<a title=\"x\ny\">",
       R"((html_tag (html_start_tag (html_tag_name "a") (spacing_with_whitespace " ") )"
       R"((html_attribute (html_attribute_name "title") (html_attribute_value (double_quoted_value "\"x\ny\""))))))"},
      // A form feed is no whitespace: it belongs to the attribute name.
      {"<a x\fy>",
       "(html_tag (html_start_tag (html_tag_name \"a\") (spacing_with_whitespace \" \") "
       "(html_attribute (html_attribute_name \"x\fy\"))))"},
      {"<a :x.y=\"1\" @click=go>",
       R"((html_tag (html_start_tag (html_tag_name "a") (spacing_with_whitespace " ") )"
       R"((html_attribute (html_attribute_name ":x.y") (html_attribute_value (double_quoted_value "\"1\""))) )"
       R"((spacing_with_whitespace " ") (html_attribute (html_attribute_name "@click") (html_attribute_value (unquoted_value "go"))))))"},
  };
  for (const Case& c : cases) EXPECT_EQ(elements(c.input), c.expected) << c.input;
}

// The blanks around "=" belong to html_attribute_value, not to the attribute or the tag. The value
// therefore covers bytes 10 to 16 here, and code that wants the bare value must take the quoted
// match inside it.
TEST(GrammarTags, AttributeValueSpanStartsRightAfterTheName) {
  auto result = grammar_parse(Rule::template_, "<div class = \"a\">");
  ASSERT_TRUE(result.ok());
  // The steps down are template_, template_element, html_tag and html_start_tag.
  GrammarMatch tag = result->top_level().front().inner().front().inner().front().inner().front();
  ASSERT_EQ(tag.rule(), Rule::html_start_tag);
  std::vector<GrammarMatch> parts = tag.inner().to_vector();
  // The parts are the tag name, the spacing and the attribute; the check must stop the test before
  // parts[2] is read.
  ASSERT_EQ(parts.size(), 3u);
  GrammarMatch value = parts[2].inner().to_vector().at(1);
  EXPECT_EQ(value.rule(), Rule::html_attribute_value);
  EXPECT_EQ(value.text(), " = \"a\"");
  EXPECT_EQ(parts[2].text(), "class = \"a\"");
}

// The reported offset is the farthest place where a rule was tried and failed, and the names are
// the rules tried there. An unclosed quoted value is therefore reported at 5, where its opening
// quote stands, and not at the end of the input where the search for the closing quote gave up.
TEST(GrammarTags, MalformedTagsFail) {
  const Case cases[] = {
      // No value after "=": the attribute is the name alone and the tag fails at
      // "="; the farthest attempts are the value forms after it.
      {"<a b=>", "error at 5: expected double_quoted_value, single_quoted_value, or unquoted_value"},
      {"<a b=\"x>", "error at 5: expected double_quoted_value, single_quoted_value, or unquoted_value"},
      // Neither an end tag nor text.
      {"</ div>", "error at 2: expected html_tag_name"},
      // "a " is text, "<b" without ">" is no tag.
      {"a <b", "error at 4: expected template_comment"},
  };
  // The streamed input names the failing row, since EXPECT_EQ lets the loop go on to the others.
  for (const Case& c : cases) EXPECT_EQ(run(c.input), c.expected) << c.input;
}

// "<" ends a text only before a letter, "/", "!" or "?". A digit or a blank after it keeps it in
// the text.
TEST(GrammarTags, LessThanWithoutATagNameIsText) {
  EXPECT_EQ(elements("<1a>"), R"((text "<1a>"))");
  EXPECT_EQ(elements("< a>"), R"((text "< a>"))");
  // The text goes on through the "<", so there is one match and not one on each side.
  EXPECT_EQ(elements("a < b"), R"((text "a < b"))");
  EXPECT_EQ(elements("1<2"), R"((text "1<2"))");
}

}  // namespace
}  // namespace zelvo::grammar::testing
