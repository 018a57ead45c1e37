// Byte-level scanning of rendered HTML: the start-tag scan and the raw-text end
// search shared by root-attribute marking and the Alpine attribute scan.
//
// Every delimiter looked for is an ASCII byte, so every position returned lies
// on a character boundary of UTF-8 text. Nothing here fails: what cannot be
// read as markup is simply where a construct ends.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelvo::html {

// HTML white space: TAB, LF, FF, CR and space (not VT).
constexpr bool is_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// `area` ... `wbr`, the template language's void elements, under ASCII case folding.
bool is_void_element(std::string_view name);

// `script`, `style`, `textarea` and `title`, under ASCII case folding.
bool is_raw_text_element(std::string_view name);

// An attribute name that Alpine reads: ":..." or "@...", or "x-..." / "X-...".
constexpr bool is_alpine_attribute(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == ':' || name[0] == '@') return true;
  return name.size() >= 2 && (name[0] == 'x' || name[0] == 'X') && name[1] == '-';
}

struct StartTagScan {
  std::size_t tag_name_start = 0;
  std::size_t tag_name_end = 0;
  std::size_t insert_at = 0;  // where spliced attributes go
  std::size_t tag_end = 0;    // just after ">" or "/>", or the text's size when unclosed
  bool self_closing = false;
  bool has_placeholder_attr = false;
  std::size_t placeholder_value_start = 0;  // value of the last placeholder attribute
  std::size_t placeholder_value_end = 0;
  bool has_alpine_attr = false;

  std::string_view name(std::string_view text) const {
    return text.substr(tag_name_start, tag_name_end - tag_name_start);
  }
};

// Scans the start tag whose "<" is at `lt` (followed by an ASCII letter).
// Attributes named `placeholder_attr` (ASCII case folded; empty matches none)
// are reported by the range of their value.
StartTagScan scan_start_tag(std::string_view text, std::size_t lt,
                            std::string_view placeholder_attr);

// Where the content and closing tag of the raw-text element `name`, whose start
// tag ends at `tag_end`, end: just after the ">" of the first "</name" (folded)
// followed by white space, "/", ">" or the end of the text; the text's size when
// there is no such closing tag or no ">" after it. Returns npos when `name` is not
// a raw-text element.
std::size_t raw_text_end(std::string_view text, std::size_t tag_end, std::string_view name);

// The first position k >= from with "</" + name (folded) at k, followed by white
// space, "/", ">" or the end of the text; npos when there is none.
std::size_t find_closing_tag(std::string_view text, std::size_t from, std::string_view name);

}  // namespace zelvo::html
