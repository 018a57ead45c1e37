// Root-attribute marking and the Alpine attribute scan, case by case.
#include "html_markup/marker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo::html {
namespace {

// The marked text with each placeholder written as [id|html|added,...].
std::string render(const MarkedHtml& m) {
  // Text and placeholders alternate, beginning and ending with text: segment i + 1 follows
  // placeholder i, so there must be one more segment than placeholders.
  std::string out = m.segments[0];
  for (std::size_t i = 0; i < m.placeholders.size(); ++i) {
    const Placeholder& p = m.placeholders[i];
    out += "[" + p.id + "|" + p.placeholder_html + "|";
    for (const std::string& a : p.added_attributes) out += a + ",";
    out += "]" + m.segments[i + 1];
  }
  return out;
}

// A nested placeholder gets nothing, hence the empty list in `[c2|...|]`. One at the root level
// shows its new attributes twice: inside its own HTML and in the list after it. When the
// placeholder attribute is repeated, the last one gives the id, so `z-render-id=a z-render-id`
// yields an empty id.
TEST(MarkHtml, SplicesRootTagsAndCutsAroundPlaceholders) {
  const std::vector<std::string> root = {"data-a", "b"};
  struct Case {
    const char* html;
    const char* marked;
  };
  // Whether the final `<p>` or `<i>` is marked shows the depth reached before it. `<br></br><i>`
  // marks the `<i>`, since a void element's end tag does not count, while the stray end tag in
  // `</x><p>` moves the `<p>` off the root level. `<img src=x/><p>` marks the `<p>` because `img`
  // is void, but `<template z-render-id=a/><p>` does not: the "/" is part of the value and the
  // template stays open. In `<script>x</scripts><p>` the `<p>` is still script text.
  const Case cases[] = {
      {"", ""},
      {"<div><template z-render-id=\"c2\"></template></div>",
       "<div data-a=\"\" b=\"\">[c2|<template z-render-id=\"c2\"></template>|]</div>"},
      {"<template Z-RENDER-ID=c1> \n\t</TEMPLATE >x",
       "[c1|<template Z-RENDER-ID=c1 data-a=\"\" b=\"\"> \n\t</TEMPLATE >|data-a,b,]x"},
      {"<template z-render-id=a z-render-id></template>",
       "[|<template z-render-id=a z-render-id data-a=\"\" b=\"\"></template>|data-a,b,]"},
      // Not placeholders: content, a comment, a non-breaking space, "</template/>", self-closing.
      {"<template z-render-id=a>x</template>", "<template z-render-id=a data-a=\"\" b=\"\">x</template>"},
      {"<template z-render-id=a><!----></template>",
       "<template z-render-id=a data-a=\"\" b=\"\"><!----></template>"},
      {"<template z-render-id=a>\xC2\xA0</template><p>",
       "<template z-render-id=a data-a=\"\" b=\"\">\xC2\xA0</template><p data-a=\"\" b=\"\">"},
      {"<template z-render-id=a></template/>",
       "<template z-render-id=a data-a=\"\" b=\"\"></template/>"},
      {"<template z-render-id=a/><p>", "<template z-render-id=a/ data-a=\"\" b=\"\"><p>"},
      // Where the splice goes.
      {"<div class=\"x\" >", "<div class=\"x\" data-a=\"\" b=\"\" >"},
      {"<br/><br /><p>", "<br data-a=\"\" b=\"\"/><br data-a=\"\" b=\"\" /><p data-a=\"\" b=\"\">"},
      {"<img src=x/><p>", "<img src=x/ data-a=\"\" b=\"\"><p data-a=\"\" b=\"\">"},
      {"<a x=>", "<a x= data-a=\"\" b=\"\">"},
      {"<a t=\"1>2\">", "<a t=\"1>2\" data-a=\"\" b=\"\">"},
      {"<a t=\"1>2", "<a t=\"1>2 data-a=\"\" b=\"\""},
      {"<a", "<a data-a=\"\" b=\"\""},
      // Depth: nested tags, void, self-closing and raw-text elements, end tags.
      {"<ul><li>x</li></ul><p>", "<ul data-a=\"\" b=\"\"><li>x</li></ul><p data-a=\"\" b=\"\">"},
      {"<br></br><i>", "<br data-a=\"\" b=\"\"></br><i data-a=\"\" b=\"\">"},
      {"</x><p>", "</x><p>"},
      {"<script>if (a<b) {}</SCRIPT ><p>",
       "<script data-a=\"\" b=\"\">if (a<b) {}</SCRIPT ><p data-a=\"\" b=\"\">"},
      {"<script>x</scripts><p>", "<script data-a=\"\" b=\"\">x</scripts><p>"},
      // Comments, sections, declarations; "<" that begins nothing.
      {"<!--<p>--><!-- x --><p>", "<!--<p>--><!-- x --><p data-a=\"\" b=\"\">"},
      {"<!--><p>--><i>", "<!--><p>--><i data-a=\"\" b=\"\">"},
      {"<![CDATA[<p>]]><!DOCTYPE html><?x <p>?><i>",
       "<![CDATA[<p>]]><!DOCTYPE html><?x <p>?><i data-a=\"\" b=\"\">"},
      {"a < b <1 <<", "a < b <1 <<"},
      {"<!-- <template z-render-id=a></template>",
       "<!-- <template z-render-id=a></template>"},
  };
  for (const Case& c : cases) {
    // The input is appended to the failure message, as the loop alone would not tell which row
    // failed.
    EXPECT_EQ(render(mark_html(c.html, root, "z-render-id")), c.marked) << c.html;
  }
}

// A text that is nothing but a placeholder still has a segment on each side, both empty.
TEST(MarkHtml, SegmentsAroundPlaceholdersAtTheEdges) {
  const std::vector<std::string> none;
  MarkedHtml m = mark_html("<template z-render-id=a></template>", none, "z-render-id");
  // Ends the test when the count is off, because the next checks index the segments.
  ASSERT_EQ(m.segments.size(), 2u);
  EXPECT_EQ(m.segments[0], "");
  EXPECT_EQ(m.segments[1], "");
  EXPECT_TRUE(m.placeholders[0].added_attributes.empty());
}

// After 100000 end tags that match nothing, the `<p>` lies below the root level and must come back
// unmarked. A count that stopped at zero would put it at the root level and mark it.
TEST(MarkHtml, LongRunsOfEndTagsCannotWrapTheDepth) {
  std::string html;
  for (int i = 0; i < 100000; ++i) html += "</a>";
  html += "<p>";
  const std::vector<std::string> root = {"r"};
  EXPECT_EQ(mark_html(html, root, "id").segments[0], html);
}

TEST(AlpineScan, OnlyAttributesOfRealStartTagsCount) {
  struct Case {
    const char* fragment;
    bool alpine;
  };
  // The prefix has to open the name, so `data-x-y` and `v-on:click` do not count, while a bare
  // `x-` or `:` does. The content of `title`, `textarea`, `script` and `style` is passed over,
  // though their own attributes count. `<script/>` opens no raw text, so the `<a :x>` after it is
  // seen.
  const Case cases[] = {
      {"<div X-Data>", true},
      {"<p data-x-y>", false},
      {"<!-- <a @click> -->", false},
      {"<script>x-data</script>", false},
      {"<script x-init=\"a\">", true},
      {"<i x->", true},
      {"<i :>", true},
      {"<b><i @click=go>", true},
      {"<i x xdata v-on:click>", false},
      {"", false},
      {"x-data <!-- a", false},
      {"<!-- never closed <a :x>", false},
      {"< a :x> <1 :y>", false},
      {"</a :x><![CDATA[<a :x>]]><!DOCTYPE :x><?a :x?>", false},
      {"<title><a :x></title><textarea><b @y></textarea><style><i x-a></style>", false},
      {"<br/><script/><a :x>", true},
      {"<input><img :src=a>", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_alpine_attribute(c.fragment), c.alpine) << c.fragment;
}

}  // namespace
}  // namespace zelvo::html
