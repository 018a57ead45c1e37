// For the build's test and benchmark tools (the front ends' dump tools, the
// formatter's tool, the native benchmark drivers): the record files the
// Python side hands them, and JSON strings that read back as the text the
// tool was given, lone surrogates included.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace zelvo::test_support {

// Appends the records of the file at `path` to `out`: each is
// "<byte length>\n<bytes>\n". False when the file cannot be read or a record
// is cut short.
inline bool read_record_file(const char* path, std::vector<std::string>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream whole;
  whole << in.rdbuf();
  const std::string data = std::move(whole).str();
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) return false;
    std::size_t n = 0;
    for (std::size_t i = pos; i < nl; ++i) {
      if (data[i] < '0' || data[i] > '9' || n > data.size()) return false;
      n = n * 10 + static_cast<std::size_t>(data[i] - '0');
    }
    pos = nl + 1;
    if (n > data.size() - pos) return false;
    out.push_back(data.substr(pos, n));
    pos += n + 1;
  }
  return true;
}

// `\uXXXX` with lowercase hexadecimal digits.
inline void append_unicode_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int k = 3; k >= 0; --k) out += kHex[(c >> (4 * k)) & 15];
}

// A JSON string of generalised UTF-8 text (a lone surrogate in its 3-byte
// form) that JSON readers take back as the same code points: control
// characters and DEL, surrogates and characters beyond U+FFFF (as a pair) are
// escaped, and a byte that starts no character becomes \ufffd.
inline void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        append_unicode_escape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    const std::size_t start = i;
    const char32_t ch = utf8::decode_generalized(s, i);
    if ((ch >= 0xD800 && ch <= 0xDFFF) || ch == 0xFFFD) {
      append_unicode_escape(out, ch);
    } else if (ch >= 0x10000) {
      const char32_t v = ch - 0x10000;
      append_unicode_escape(out, 0xD800 + (v >> 10));
      append_unicode_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
}

}  // namespace zelvo::test_support
