/*
 * Walks HTML from one "<" to the next without building a tree, either to copy it out with
 * attributes spliced in or to look for an Alpine attribute. At each "<" both walks first try
 * skip_non_element, then treat a "<" with no letter after it as text, and only then scan a start
 * tag. Raw text content is passed over whole. The marking walk also keeps a depth, raised by
 * elements left open and lowered by end tags, to tell root tags from nested ones. Each placeholder
 * ends the current segment, so segment i is the text just before placeholder i.
 */
#include "html_markup/marker.h"

#include <cstdint>

#include "common/ascii.h"
#include "html_markup/scan.h"

namespace zelvo::html {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool starts_with_at(std::string_view text, std::size_t at, std::string_view prefix) {
  // substr shortens near the end of the text, so a cut-off prefix compares unequal; `at` itself
  // must not exceed the size, or substr throws.
  return text.substr(at, prefix.size()) == prefix;
}

// The construct that a "<" at `lt` begins when it is not a start tag, as both
// scans see it: a comment, a CDATA section, a declaration or processing
// instruction, or an end tag. Returns where it ends (npos if it is none of these)
// and whether its terminator was found.
struct Skipped {
  std::size_t end = npos;
  bool closed = true;
};

Skipped skip_non_element(std::string_view text, std::size_t lt) {
  std::string_view terminator;
  std::size_t from;
  // The two longer openings must be tested before "<!", which they also start with; otherwise a
  // comment would end at its first ">".
  if (starts_with_at(text, lt, "<!--")) {
    terminator = "-->";
    // Searching after the opening keeps its dashes out of the terminator, so `<!-->` does not
    // count as closed.
    from = lt + 4;
  } else if (starts_with_at(text, lt, "<![CDATA[")) {
    terminator = "]]>";
    from = lt + 9;
  } else if (starts_with_at(text, lt, "<!") || starts_with_at(text, lt, "<?") ||
             starts_with_at(text, lt, "</")) {
    terminator = ">";
    from = lt + 1;
  } else {
    return {};
  }
  std::size_t at = text.find(terminator, from);
  // An unclosed construct takes in the rest of the text.
  if (at == npos) return {text.size(), false};
  return {at + terminator.size(), true};
}

// Past a `<template ...>` placeholder start tag: only white space, then
// "</template", optional white space and ">". Returns the end of the element, or
// npos when the tag does not close that way.
std::size_t placeholder_element_end(std::string_view text, std::size_t tag_end) {
  std::size_t i = tag_end;
  while (i < text.size() && is_space(text[i])) ++i;
  constexpr std::string_view kClose = "</template";
  if (!ascii::iequals(text.substr(i, kClose.size()), kClose)) return npos;
  i += kClose.size();
  while (i < text.size() && is_space(text[i])) ++i;
  // Anything else after the name, as in `</templates>`, means this is not the closing tag looked
  // for.
  if (i < text.size() && text[i] == '>') return i + 1;
  return npos;
}

}  // namespace

MarkedHtml mark_html(std::string_view html, std::span<const std::string> root_attributes,
                     std::string_view placeholder_attr) {
  std::string splice;
  for (const std::string& name : root_attributes) {
    splice += ' ';
    splice += name;
    // Each name brings its own leading space, so the run fits directly behind existing text: {"a",
    // "b"} becomes ` a="" b=""`.
    splice += "=\"\"";
  }

  MarkedHtml out;
  std::string segment;
  segment.reserve(html.size() + splice.size());
  // Counts open elements; 64 bits, so no run of end tags can wrap it.
  std::int64_t depth = 0;
  const std::size_t n = html.size();
  std::size_t q = 0;
  while (q < n) {
    const std::size_t lt = html.find('<', q);
    if (lt == npos) {
      segment.append(html.substr(q));
      break;
    }
    segment.append(html.substr(q, lt - q));

    Skipped skipped = skip_non_element(html, lt);
    if (skipped.end != npos) {
      segment.append(html.substr(lt, skipped.end - lt));
      // Reading one byte past `lt` is in range, since every construct that was skipped starts with
      // at least two characters.
      if (html[lt + 1] == '/') {
        std::size_t name_end = lt + 2;
        while (name_end < n && !is_space(html[name_end]) && html[name_end] != '>') ++name_end;
        // End tags of void elements are ignored because their start tags never raised the depth.
        if (!is_void_element(html.substr(lt + 2, name_end - lt - 2))) --depth;
      }
      q = skipped.end;
      continue;
    }
    if (lt + 1 >= n || !ascii::is_letter(html[lt + 1])) {
      segment += '<';
      q = lt + 1;
      continue;
    }

    const StartTagScan tag = scan_start_tag(html, lt, placeholder_attr);
    const std::string_view name = tag.name(html);
    // Exactly 0 counts as root: after a stray end tag at depth 0, the depth is -1 and the next
    // start tag is not marked.
    const bool root = depth == 0;
    if (!tag.self_closing && tag.has_placeholder_attr && ascii::iequals(name, "template")) {
      const std::size_t element_end = placeholder_element_end(html, tag.tag_end);
      // A template that is not empty falls through and is copied and counted like an ordinary
      // element.
      if (element_end != npos) {
        Placeholder p;
        p.id = html.substr(tag.placeholder_value_start,
                           tag.placeholder_value_end - tag.placeholder_value_start);
        p.placeholder_html.reserve(element_end - lt + (root ? splice.size() : 0));
        p.placeholder_html.append(html.substr(lt, tag.insert_at - lt));
        if (root) {
          p.placeholder_html += splice;
          p.added_attributes.assign(root_attributes.begin(), root_attributes.end());
        }
        p.placeholder_html.append(html.substr(tag.insert_at, element_end - tag.insert_at));
        out.placeholders.push_back(std::move(p));
        // Pushed even when empty, so two adjacent placeholders still have a segment between them.
        // The depth stays as it is, because start and end tag are consumed together.
        out.segments.push_back(std::move(segment));
        segment = std::string();
        q = element_end;
        continue;
      }
    }

    segment.append(html.substr(lt, tag.insert_at - lt));
    if (root) segment += splice;
    segment.append(html.substr(tag.insert_at, tag.tag_end - tag.insert_at));
    q = tag.tag_end;
    if (tag.self_closing || is_void_element(name)) continue;
    const std::size_t raw_end = raw_text_end(html, tag.tag_end, name);
    if (raw_end != npos) {
      segment.append(html.substr(tag.tag_end, raw_end - tag.tag_end));
      // The element counts as finished here, so the depth is not raised for it.
      q = raw_end;
      continue;
    }
    ++depth;
  }
  out.segments.push_back(std::move(segment));
  return out;
}

bool has_alpine_attribute(std::string_view fragment) {
  const std::size_t n = fragment.size();
  std::size_t q = 0;
  while (q < n) {
    const std::size_t lt = fragment.find('<', q);
    if (lt == npos) return false;
    Skipped skipped = skip_non_element(fragment, lt);
    if (skipped.end != npos) {
      // The unclosed construct reaches to the end, so no start tag can follow.
      if (!skipped.closed) return false;
      q = skipped.end;
      continue;
    }
    if (lt + 1 >= n || !ascii::is_letter(fragment[lt + 1])) {
      q = lt + 1;
      continue;
    }
    const StartTagScan tag = scan_start_tag(fragment, lt, {});
    if (tag.has_alpine_attr) return true;
    q = tag.tag_end;
    const std::string_view name = tag.name(fragment);
    if (!tag.self_closing && !is_void_element(name)) {
      const std::size_t raw_end = raw_text_end(fragment, tag.tag_end, name);
      if (raw_end != npos) q = raw_end;
    }
  }
  return false;
}

}  // namespace zelvo::html
