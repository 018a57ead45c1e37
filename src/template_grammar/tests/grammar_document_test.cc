// Document-level rules: the template and its elements, HTML comments,
// declarations, processing instructions, raw elements and text containers.
#include <gtest/gtest.h>

#include "template_grammar/tests/test_util.h"

namespace zelvo::grammar::testing {
namespace {

TEST(GrammarDocument, EmptyTemplateIsOneTemplateMatchHoldingEoi) {
  EXPECT_EQ(run(""), R"((template (EOI "")))");
  auto result = grammar_parse(Rule::template_, "");
  ASSERT_TRUE(result.ok());
  GrammarMatch top = result->top_level().front();
  EXPECT_EQ(top.start(), 0u);
  EXPECT_EQ(top.end(), 0u);
}

TEST(GrammarDocument, TemplateHoldsItsElementsThenEoiAtTheEnd) {
  auto result = grammar_parse(Rule::template_, "a<b>c");
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->top_level().size(), 1u);
  GrammarMatch top = result->top_level().front();
  EXPECT_EQ(top.end(), 5u);
  std::vector<GrammarMatch> inner = top.inner().to_vector();
  ASSERT_EQ(inner.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(inner[i].rule(), Rule::template_element);
    EXPECT_EQ(inner[i].inner().size(), 1u);
  }
  EXPECT_EQ(inner[3].rule(), Rule::EOI);
  EXPECT_EQ(inner[3].start(), 5u);
  EXPECT_EQ(inner[3].end(), 5u);
}

TEST(GrammarDocument, CommentsDeclarationsAndProcessingInstructions) {
  const Case cases[] = {
      {"<!---->", R"((html_comment (html_comment_content "")))"},
      {"<!-- a -- b -->", R"((html_comment (html_comment_content " a -- b ")))"},
      // Without "-->" anywhere after it, "<!-->" is a declaration with content "--".
      {"<!-->", R"((html_directive "<!-->"))"},
      {"<!-->x-->", R"((html_comment (html_comment_content ">x")))"},
      {"<!-- open <p>", R"((html_directive "<!-- open <p>"))"},
      {"<!DOCTYPE html>", R"((html_directive "<!DOCTYPE html>"))"},
      {"<?xml version=\"1.0\"?>", R"((html_processing_instruction "<?xml version=\"1.0\"?>"))"},
      {"<?a>b>", R"((html_processing_instruction "<?a>") (text "b>"))"},
      // Neither a comment nor a declaration: the parse fails; the farthest attempts
      // are the tag names tried after the "<".
      {"x<!-- open",
       "error at 2: expected html_raw_tag_name, html_script_tag_name, html_style_tag_name, "
       "html_textarea_tag_name, html_title_tag_name, or html_tag_name"},
  };
  for (const Case& c : cases) EXPECT_EQ(elements(c.input), c.expected) << c.input;
}

TEST(GrammarDocument, RawElements) {
  const Case cases[] = {
      {"<z-raw>{{ x }}<b>{# c #}</z-raw>",
       R"((html_raw (html_raw_start_tag (html_raw_tag_name "z-raw")) )"
       R"((html_raw_content "{{ x }}<b>{# c #}") (html_raw_end_tag (html_raw_tag_name "z-raw"))))"},
      {"<z-raw class=\"a\"></z-raw >",
       R"((html_raw (html_raw_start_tag (html_raw_tag_name "z-raw") (spacing_with_whitespace " ") )"
       R"((html_attribute (html_attribute_name "class") (html_attribute_value (double_quoted_value "\"a\"")))) )"
       R"((html_raw_content "") (html_raw_end_tag (html_raw_tag_name "z-raw") (spacing " "))))"},
      // The body ends at the first raw end tag, even inside a would-be comment or string.
      {"<z-raw><!-- </z-raw> -->",
       R"((html_raw (html_raw_start_tag (html_raw_tag_name "z-raw")) (html_raw_content "<!-- ") )"
       R"((html_raw_end_tag (html_raw_tag_name "z-raw"))) (text " -->"))"},
      // Upper case and "/>" are ordinary tags.
      {"<Z-RAW></Z-RAW>",
       R"((html_tag (html_start_tag (html_tag_name "Z-RAW"))) (html_tag (html_end_tag (html_tag_name "Z-RAW"))))"},
      {"<z-raw/>", R"((html_tag (html_self_closing_tag (html_tag_name "z-raw"))))"},
      // Without an end tag the start tag is read as an ordinary tag.
      {"<z-raw>{{ x }}",
       R"((html_tag (html_start_tag (html_tag_name "z-raw"))) )"
       R"((template_expression (python_expr (python_other_char "x") (python_other_char " "))))"},
  };
  for (const Case& c : cases) EXPECT_EQ(elements(c.input), c.expected) << c.input;
}

TEST(GrammarDocument, TextContainers) {
  const Case cases[] = {
      {"<SCRIPT>a</Script>",
       R"((html_text_container (html_script (html_script_start_tag (html_script_tag_name "SCRIPT")) )"
       R"((html_script_content (html_script_text "a")) (html_script_end_tag (html_script_tag_name "Script")))))"},
      {"<script></script>",
       R"((html_text_container (html_script (html_script_start_tag (html_script_tag_name "script")) )"
       R"((html_script_content "") (html_script_end_tag (html_script_tag_name "script")))))"},
      {"<script>if (a) { b(); }</script>",
       R"((html_text_container (html_script (html_script_start_tag (html_script_tag_name "script")) )"
       R"((html_script_content (html_script_text "if (a) { b(); }")) )"
       R"((html_script_end_tag (html_script_tag_name "script")))))"},
      {"<script>var x = {{ y }};</script>",
       R"((html_text_container (html_script (html_script_start_tag (html_script_tag_name "script")) )"
       R"((html_script_content (html_script_text "var x = ") )"
       R"((template_expression (python_expr (python_other_char "y") (python_other_char " "))) )"
       R"((html_script_text ";")) (html_script_end_tag (html_script_tag_name "script")))))"},
      {"<script type=\"module\" ></script>",
       R"((html_text_container (html_script (html_script_start_tag (html_script_tag_name "script") )"
       R"((spacing_with_whitespace " ") (html_attribute (html_attribute_name "type") )"
       R"((html_attribute_value (double_quoted_value "\"module\""))) (spacing " ")) )"
       R"((html_script_content "") (html_script_end_tag (html_script_tag_name "script")))))"},
      // The first end tag ends the body, even inside a JavaScript string.
      {"<script>s = '</script>';</script>",
       R"((html_text_container (html_script (html_script_start_tag (html_script_tag_name "script")) )"
       R"((html_script_content (html_script_text "s = '")) (html_script_end_tag (html_script_tag_name "script")))) )"
       R"((text "';") (html_tag (html_end_tag (html_tag_name "script"))))"},
      // A template comment inside a style body runs to its "#}", across the end tag.
      {"<style>a{#b</style>#}</style>",
       R"((html_text_container (html_style (html_style_start_tag (html_style_tag_name "style")) )"
       R"((html_style_content (html_style_text "a") (template_comment "{#b</style>#}")) )"
       R"((html_style_end_tag (html_style_tag_name "style")))))"},
      {"<title>T</title >",
       R"((html_text_container (html_title (html_title_start_tag (html_title_tag_name "title")) )"
       R"((html_title_content (html_title_text "T")) (html_title_end_tag (html_title_tag_name "title") (spacing " ")))))"},
      // Longer names are ordinary tags.
      {"<scripts>", R"((html_tag (html_start_tag (html_tag_name "scripts"))))"},
      {"<titles>", R"((html_tag (html_start_tag (html_tag_name "titles"))))"},
      // Without an end tag the body is ordinary template content.
      {"<textarea><b>",
       R"((html_tag (html_start_tag (html_tag_name "textarea"))) (html_tag (html_start_tag (html_tag_name "b"))))"},
  };
  for (const Case& c : cases) EXPECT_EQ(elements(c.input), c.expected) << c.input;
}

TEST(GrammarDocument, UnfinishedTemplateSyntaxInsideAContainerIsAnError) {
  // Without "#}" the "{#" ends the style body there, the end tag is missing, and
  // "{#" cannot begin text either.
  EXPECT_EQ(run("<style>a{#b}</style>"),
            "error at 8: expected EOI, template_element, html_style_end_tag, html_style_text, "
            "template_expression, or template_comment");
  // A single "}" ends the expression; "}}" is missing right there.
  EXPECT_EQ(run("<script>{{ x }</script>"),
            "error at 13: expected python_comment, python_str_triple_double, "
            "python_str_triple_single, python_str_double, python_str_single, or python_other_char");
}

}  // namespace
}  // namespace zelvo::grammar::testing
