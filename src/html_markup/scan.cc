/*
 * Finds where start tags and raw-text elements end by walking the bytes, and answers with
 * positions into the caller's text. scan_start_tag reads one tag attribute by attribute and
 * records both the tag's end and the spot where new attributes fit. For a tag that opens raw text,
 * raw_text_end takes that end and uses find_closing_tag to get past the element's own end tag, so
 * a caller can skip the content unread. No state is kept between calls.
 */
#include "html_markup/scan.h"

#include <array>

#include "common/ascii.h"
#include "template_ast/tag_names.h"

namespace zelvo::html {
namespace {

constexpr std::array<std::string_view, 4> kRawTextElements = {"script", "style", "textarea",
                                                              "title"};

template <class Names>
bool folded_member(const Names& names, std::string_view name) {
  for (std::string_view n : names) {
    if (ascii::iequals(n, name)) return true;
  }
  return false;
}

// The end of a run of bytes that are not white space and not one of `stops`.
template <class Stop>
std::size_t scan_until(std::string_view text, std::size_t i, Stop stop) {
  while (i < text.size() && !is_space(text[i]) && !stop(text[i])) ++i;
  return i;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

}  // namespace

bool is_void_element(std::string_view name) {
  return folded_member(ast::kHtmlVoidElements, name);
}

bool is_raw_text_element(std::string_view name) { return folded_member(kRawTextElements, name); }

StartTagScan scan_start_tag(std::string_view text, std::size_t lt,
                            std::string_view placeholder_attr) {
  const std::size_t n = text.size();
  StartTagScan scan;
  scan.tag_name_start = lt + 1;
  std::size_t i = scan_until(text, lt + 1, [](char c) { return c == '/' || c == '>'; });
  scan.tag_name_end = i;
  if (i == n) {
    scan.insert_at = scan.tag_end = n;
    return scan;
  }
  // One cycle per attribute; `r` is where the cycle began, which is where
  // spliced attributes go if the tag ends in this cycle.
  for (;;) {
    const std::size_t r = i;
    // Runs after r is taken, so in `<br />` the splice goes to 3, before the space. A "/" without
    // ">" after it separates attributes just as white space does.
    for (;;) {
      if (i < n && is_space(text[i])) {
        ++i;
      } else if (i < n && text[i] == '/' && (i + 1 >= n || text[i + 1] != '>')) {
        ++i;
      } else {
        break;
      }
    }
    if (i == n) {
      scan.insert_at = r;
      scan.tag_end = n;
      return scan;
    }
    if (text[i] == '/' || text[i] == '>') {  // "/>" (a lone "/" was skipped) or ">"
      scan.self_closing = text[i] == '/';
      scan.tag_end = i + (scan.self_closing ? 2 : 1);
      scan.insert_at = r;
      return scan;
    }

    // Attribute name: up to white space, "/", "=" or ">"; empty when it starts with "=".
    const std::size_t name_start = i;
    // An empty name cannot stall the loop: the byte here is then "=", which the value part below
    // consumes.
    i = scan_until(text, i, [](char c) { return c == '/' || c == '=' || c == '>'; });
    std::string_view name = text.substr(name_start, i - name_start);
    std::size_t value_start = i;
    std::size_t value_end = i;
    std::size_t cycle_end = i;
    // Only a look ahead: without "=", cycle_end stays at the end of the name, so the next cycle
    // begins before this white space.
    const std::size_t after_name = skip_space(text, i);
    if (after_name < n && text[after_name] == '=') {
      std::size_t v = skip_space(text, after_name + 1);
      if (v == n) {
        value_start = value_end = cycle_end = n;
      } else if (text[v] == '"' || text[v] == '\'') {
        const char quote = text[v];
        value_start = v + 1;
        std::size_t close = text.find(quote, value_start);
        if (close == std::string_view::npos) {
          value_end = cycle_end = n;
        } else {
          value_end = close;
          cycle_end = close + 1;
        }
      } else {
        // A "/" belongs to an unquoted value: `<img src=x/>` has the value "x/" and is not
        // self-closing.
        value_start = v;
        while (v < n && !is_space(text[v]) && text[v] != '>') ++v;
        value_end = cycle_end = v;
      }
    }
    if (is_alpine_attribute(name)) scan.has_alpine_attr = true;
    // A later attribute of the same name overwrites the range, and one without a value leaves it
    // empty.
    if (!placeholder_attr.empty() && ascii::iequals(name, placeholder_attr)) {
      scan.has_placeholder_attr = true;
      scan.placeholder_value_start = value_start;
      scan.placeholder_value_end = value_end;
    }
    // The text ran out inside this attribute, so the splice goes behind it and not at r: `<a
    // t="1>2` gives insert_at 9.
    if (cycle_end == n) {
      scan.insert_at = scan.tag_end = n;
      return scan;
    }
    i = cycle_end;
  }
}

std::size_t find_closing_tag(std::string_view text, std::size_t from, std::string_view name) {
  const std::size_t n = text.size();
  for (std::size_t k = text.find("</", from); k != std::string_view::npos;
       k = text.find("</", k + 1)) {
    // Later matches lie further right, so the name would not fit there either.
    if (k + 2 + name.size() > n) return std::string_view::npos;
    if (!ascii::iequals(text.substr(k + 2, name.size()), name)) continue;
    const std::size_t after = k + 2 + name.size();
    if (after == n || is_space(text[after]) || text[after] == '/' || text[after] == '>') return k;
  }
  return std::string_view::npos;
}

std::size_t raw_text_end(std::string_view text, std::size_t tag_end, std::string_view name) {
  if (!is_raw_text_element(name)) return std::string_view::npos;
  const std::size_t k = find_closing_tag(text, tag_end, name);
  if (k == std::string_view::npos) return text.size();
  // In `<script>x</script>` tag_end is 8 and k is 9; the search starts at 17, finds ">" there and
  // the result is 18.
  const std::size_t gt = text.find('>', k + 2 + name.size());
  return gt == std::string_view::npos ? text.size() : gt + 1;
}

}  // namespace zelvo::html
