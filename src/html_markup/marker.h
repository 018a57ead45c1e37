// Root-attribute marking, the serializer's fast path: in one forward pass over a
// component's rendered HTML, splice a fixed run of empty attributes onto every
// root-level start tag and cut the text around child placeholder elements.
// Every byte outside the marked tags is copied unchanged; nothing fails.
//
//   auto marked = mark_html(R"(<div><template z-render-id="c2"></template></div>)",
//                           {"data-cid-c1"}, "z-render-id");
//   // segments {"<div data-cid-c1=\"\">", "</div>"}, one placeholder "c2"
//
// Also the Alpine attribute scan: does a fragment carry an Alpine attribute
// (":x", "@x", "x-...") on a real start tag?
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::html {

struct Placeholder {
  std::string id;                             // the placeholder attribute's value as written
  std::string placeholder_html;               // the element, marked when root-level
  std::vector<std::string> added_attributes;  // the root attributes, when root-level
};

struct MarkedHtml {
  std::vector<std::string> segments;  // one more than placeholders
  std::vector<Placeholder> placeholders;
};

MarkedHtml mark_html(std::string_view html, std::span<const std::string> root_attributes,
                     std::string_view placeholder_attr);

// True when a start tag of `fragment` (at any depth; not in comments, sections,
// declarations, end tags or raw text) has an Alpine attribute name.
bool has_alpine_attribute(std::string_view fragment);

}  // namespace zelvo::html
