/*
 * Appends text to the caller's string in one pass: plain ASCII is copied byte by byte, and the
 * rest is decoded and then named, copied or hex-escaped as the category test decides.
 */
#include "common/quoted.h"

#include "common/unicode.h"
#include "common/utf8.h"

namespace zelvo {

bool is_escaped_as_code_point(char32_t c) {
  using unicode::GeneralCategory;
  // ASCII is settled before the category lookup; the space is in Zs and would otherwise count as
  // escaped.
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  switch (unicode::general_category(c)) {
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
    case GeneralCategory::Cn:
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
    case GeneralCategory::Zs:
      return true;
    default:
      return unicode::is_grapheme_extend(c);
  }
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t start = i;
    // Decoding moves `i` past the character, so `start` to `i` spans its source bytes and each
    // `continue` below resumes at the next one.
    const char32_t c = utf8::decode(text, i);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (!is_escaped_as_code_point(c)) {
      out.append(text.substr(start, i - start));
      continue;
    }
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
      const unsigned digit = (c >> shift) & 0xF;
      // Skips leading zeros but keeps inner ones: U+200B drops two zeros and gives 200b.
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    out += '}';
  }
  out += '"';
}

}  // namespace zelvo
