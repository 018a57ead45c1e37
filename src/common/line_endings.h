// Line endings: the three kinds a text may use, found from its first line
// break, and their normalisation to line feeds.
#pragma once

#include <string>
#include <string_view>

namespace zelvo {

// "\n", "\r\n" or "\r": the first line break of `text` decides; "\n" when there is none.
inline std::string_view detect_line_ending(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') return "\n";
    if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? "\r\n" : "\r";
  }
  return "\n";
}

// The offset of the first "\n" or "\r" in `text`, or npos: one pass over the
// bytes (`find_first_of` with a set looks each byte up in the set).
inline std::size_t find_line_break(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') return i;
  }
  return std::string_view::npos;
}

// The offset of the last "\n" or "\r" in `text`, or npos.
inline std::size_t rfind_line_break(std::string_view text) {
  for (std::size_t i = text.size(); i-- > 0;) {
    if (text[i] == '\n' || text[i] == '\r') return i;
  }
  return std::string_view::npos;
}

// `text` with every "\r\n" and every other "\r" turned into "\n".
inline std::string normalize_line_endings(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace zelvo
