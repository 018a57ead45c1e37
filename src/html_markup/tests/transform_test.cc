// The attribute transform: the written markup and the reader's errors.
#include "html_markup/transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo::html {
namespace {

// `r` goes onto root-level tags only and `a` onto every tag, so the output shows at which level
// each tag was taken to be.
const std::vector<std::string> kRoot = {"r"};
const std::vector<std::string> kAll = {"a"};

// Folds success and failure into one string, so rows that expect markup and rows that expect an
// error compare in the same way.
std::string written(std::string_view html, bool check_end_names = false) {
  auto out = transform_html(html, kRoot, kAll, {.check_end_names = check_end_names});
  return out.ok() ? out->html : "error: " + out.error().message;
}

TEST(TransformHtml, WritesEveryEventBack) {
  struct Case {
    const char* html;
    const char* out;
  };
  // A void element comes out as one empty-element tag and its end tag is dropped. `<div >` gets
  // two spaces, its own and that of the splice, whereas `</div >` loses its space because the
  // reader trims the name. In `<div><br></div><p>` the `</div>` brings the depth back to 0, so the
  // `<p>` receives `r` again.
  const Case cases[] = {
      {"", ""},
      {"<div data-id=\"123\"><p>Hello</p></div>",
       "<div data-id=\"123\" r=\"\" a=\"\"><p a=\"\">Hello</p></div>"},
      {"<br></br>", "<br r=\"\" a=\"\"/>"},
      {"<br/><p></p>", "<br r=\"\" a=\"\"/><p r=\"\" a=\"\"></p>"},
      {"<div ><br /></div >", "<div  r=\"\" a=\"\"><br  a=\"\"/></div>"},
      {"<!doctype   html>", "<!DOCTYPE html>"},
      {"\xEF\xBB\xBFx", "x"},
      {"a & b &nbsp; &amp;", "a & b &nbsp; &amp;"},
      {"<!-- a -- b --><![CDATA[<x>]]><?xml version=\"1.0\"?><?pi x?>",
       "<!-- a -- b --><![CDATA[<x>]]><?xml version=\"1.0\"?><?pi x?>"},
      {"<!---->", "<!---->"},
      {"<p title='a>b'>x", "<p title='a>b' r=\"\" a=\"\">x"},
      // Script and style bodies are raw text up to their own end tag.
      {"<script>if (a < b && c > d) {}</SCRIPT>",
       "<script r=\"\" a=\"\">if (a < b && c > d) {}</SCRIPT>"},
      {"<style>a<b</style ><p>", "<style r=\"\" a=\"\">a<b</style><p r=\"\" a=\"\">"},
      {"<script>x < y", "<script r=\"\" a=\"\">x < y"},
      // An end tag after a root-level void element takes the depth below zero.
      {"<br></br></br><p>", "error: ill-formed document: close tag `</br>` does not match any open tag"},
      {"<div><br></div><p>", "<div r=\"\" a=\"\"><br a=\"\"/></div><p r=\"\" a=\"\">"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.html), c.out) << c.html;
}

TEST(TransformHtml, ReaderErrorTexts) {
  struct Case {
    const char* html;
    const char* message;
  };
  // The reader takes any "<" as the start of markup, so `a < b` fails for want of a ">". In
  // `<!-->` the dashes of the opening do not serve as the closing too, so the comment counts as
  // unclosed.
  const Case cases[] = {
      {"</p>", "ill-formed document: close tag `</p>` does not match any open tag"},
      {"a < b", "syntax error: tag not closed: `>` not found before end of input"},
      {"<p></p", "syntax error: tag not closed: `>` not found before end of input"},
      {"<!x>", "syntax error: unknown or missed symbol in markup"},
      {"<!", "syntax error: unknown or missed symbol in markup"},
      {"<?xml", "syntax error: processing instruction or xml declaration not closed: `?>` not "
                "found before end of input"},
      {"<!-- x", "syntax error: comment not closed: `-->` not found before end of input"},
      {"<!-->", "syntax error: comment not closed: `-->` not found before end of input"},
      {"<!DOCTYPE html", "syntax error: DOCTYPE not closed: `>` not found before end of input"},
      {"<![CDATA[x", "syntax error: CDATA not closed: `]]>` not found before end of input"},
      {"<!DOCTYPE>",
       "ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type"},
      {"<!doctype   >",
       "ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.html), std::string("error: ") + c.message) << c.html;
  // The reader does not know void elements: `<br>` stays open for it until a `</br>`. The same
  // markup passes when names are not checked.
  EXPECT_EQ(written("<div><br></div>", true),
            "error: ill-formed document: expected `</br>`, but `</div>` was found");
  EXPECT_EQ(written("<div><p></div>", true),
            "error: ill-formed document: expected `</p>`, but `</div>` was found");
  // The space in `</div >` is removed before the names are compared, and is not written back.
  EXPECT_EQ(written("<div><p></p></div >", true),
            "<div r=\"\" a=\"\"><p a=\"\"></p></div>");
}

TEST(TransformHtml, CapturesTheAttributesAddedToTrackedElements) {
  const std::vector<std::string> none;
  // Writes each capture as the value, ":", each added name with a comma, then ";". An element that
  // was tracked but received nothing gives `1:;`.
  auto captured = [&](std::string_view html, std::span<const std::string> all,
                      std::string_view track) {
    std::string s;
    auto out = transform_html(html, kRoot, all, {.track = track});
    EXPECT_TRUE(out.ok()) << html;
    for (const auto& [value, added] : out->captured) {
      s += value + ":";
      for (const std::string& a : added) s += a + ",";
      s += ";";
    }
    return s;
  };
  EXPECT_EQ(captured("<div data-id=\"123\"><p>Hello</p></div>", kAll, "data-id"), "123:r,a,;");
  // Only the first `<i>` counts: `k=2` is unquoted, and in `k k="3"` the second `k` is a repeat of
  // the first. It is nested and no attributes go everywhere, so its list is empty.
  EXPECT_EQ(captured("<p><i k='1'></i><i k=2></i><i k k=\"3\"></i></p>", none, "k"), "1:;");
  // The first of two quoted values wins.
  EXPECT_EQ(captured("<i k=\"1\" k=\"2\">", none, "k"), "1:r,;");
  // The reader pairs the quotes; the attribute parser opens one at "='" and never closes it.
  EXPECT_EQ(captured("<i a\"='x\" k=\"1\">", none, "k"), "");
  const std::vector<std::string> tracked = {"k"};
  // The search runs over the tag as written, so a `k` that the transform itself added is found,
  // with an empty value.
  EXPECT_EQ(captured("<i>", tracked, "k"), ":r,k,;");
}

TEST(TransformHtml, ManyAttributesAndDeepNestingStayLinear) {
  std::string html = "<p";
  for (int i = 0; i < 20000; ++i) html += " a" + std::to_string(i) + "=\"v\"";
  html += ">";
  for (int i = 0; i < 100000; ++i) html += "<b>";
  // No tag has a `zz`, so the search for it has to go through the whole long tag. No time is
  // measured; work that grew with the square of the input would show as a slow test.
  auto out = transform_html(html, kRoot, kAll, {.track = "zz"});
  // The result may only be dereferenced below when it holds a value.
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->captured.empty());
}

}  // namespace
}  // namespace zelvo::html
