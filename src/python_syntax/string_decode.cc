/*
 * Turns the source text between the quotes of a Python literal into its value, and writes a value
 * back out as escaped source text. Decoding first scans the body: one with nothing to change is
 * handed back as the same view, so it lives as long as the caller's text, while other bodies are
 * rewritten into a buffer in the caller's arena. Errors carry byte offsets counted from the start
 * of the body. The two append functions go the other way, adding to the caller's string without
 * the surrounding quotes, and share the ASCII escaping.
 */
#include "python_syntax/string_decode.h"

#include <cstring>

#include "common/unicode.h"
#include "common/utf8.h"

namespace zelvo::python {

namespace {

// Gives -1 for a character that is no hex digit; the callers also use -1 for the end of the text,
// so one test covers both.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the UTF-8 form of `c` (surrogates in their 3-byte form) at `p`.
char* put_utf8(char* p, char32_t c) {
  // Writes one to four bytes with no bounds check, so the caller must have the room. For U+00E9
  // the bytes are 0xC3 0xA9, and the returned pointer is two further on.
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

// `to` is the last position included, whereas the error ranges end one past it; hence the `end -
// 1` in the calls.
std::string codec_message(std::size_t from, std::size_t to, const char* what) {
  return "(unicode error) 'unicodeescape' codec can't decode bytes in position " +
         std::to_string(from) + "-" + std::to_string(to) + ": " + what;
}

// Must answer true for every character that decode_literal changes or refuses. A rule added there
// but not here would be skipped for bodies that hold none of these characters.
bool needs_work(std::string_view body, LiteralKind kind) {
  for (char c : body) {
    if (c == '\\' || c == '\r') return true;
    if (kind == LiteralKind::FStringText && (c == '{' || c == '}')) return true;
    if (kind == LiteralKind::Bytes && static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

Result<std::string_view> decode_literal(std::string_view body, LiteralKind kind, bool raw,
                                        Arena& arena) {
  if (!needs_work(body, kind)) return body;
  const bool bytes = kind == LiteralKind::Bytes;
  if (bytes) {
    // This runs over the whole body before any escape is read, so a non-ASCII byte is reported
    // even when a malformed escape stands earlier.
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (static_cast<unsigned char>(body[i]) >= 0x80) {
        return fail(parse_error(ParseErrorKind::Lexical, "bytes can only contain ASCII literal characters",
                                {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)}));
      }
    }
  }
  // Every escape decodes to no more bytes than it takes in the source.
  char* const out = static_cast<char*>(arena.allocate(body.size() + 1, 1));
  char* p = out;
  const std::size_t n = body.size();
  std::size_t i = 0;
  auto err = [&](std::string message, std::size_t from, std::size_t to) {
    return fail(parse_error(ParseErrorKind::Lexical, std::move(message),
                            {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)}));
  };
  while (i < n) {
    char c = body[i];
    if (c == '\r') {
      *p++ = '\n';
      // A "\r\n" pair and a lone "\r" both become one "\n".
      i += (i + 1 < n && body[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (kind == LiteralKind::FStringText && (c == '{' || c == '}')) {
      *p++ = c;
      // A doubled brace yields one brace and a single one is kept, so `{{{` gives `{{`.
      i += (i + 1 < n && body[i + 1] == c) ? 2 : 1;
      continue;
    }
    if (c != '\\') {
      *p++ = c;
      ++i;
      continue;
    }
    // A backslash.
    if (i + 1 >= n) {
      *p++ = '\\';
      ++i;
      continue;
    }
    char e = body[i + 1];
    if (raw) {
      // Raw text keeps the backslash; a line break after it still reads as "\n".
      *p++ = '\\';
      // Only the backslash is consumed. The next character goes through the loop again, so the
      // line break and brace rules still apply to it.
      ++i;
      continue;
    }
    std::size_t start = i;
    i += 2;
    switch (e) {
      // An escaped line break joins the lines: nothing is written.
      case '\n': continue;
      case '\r':
        if (i < n && body[i] == '\n') ++i;
        continue;
      case '\\': *p++ = '\\'; continue;
      case '\'': *p++ = '\''; continue;
      case '"': *p++ = '"'; continue;
      case 'a': *p++ = '\a'; continue;
      case 'b': *p++ = '\b'; continue;
      case 'f': *p++ = '\f'; continue;
      case 'n': *p++ = '\n'; continue;
      case 'r': *p++ = '\r'; continue;
      case 't': *p++ = '\t'; continue;
      case 'v': *p++ = '\v'; continue;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        unsigned value = static_cast<unsigned>(e - '0');
        // Takes at most two more octal digits, so `\1234` is `\123` followed by "4". The largest
        // value, `\777`, is 511: U+01FF in a string, but 0xFF in bytes, where only the low eight
        // bits are kept.
        for (int k = 0; k < 2 && i < n && body[i] >= '0' && body[i] <= '7'; ++k, ++i) {
          value = value * 8 + static_cast<unsigned>(body[i] - '0');
        }
        if (bytes) *p++ = static_cast<char>(value & 0xFF);
        else p = put_utf8(p, value);
        continue;
      }
      case 'x': {
        int h1 = i < n ? hex_value(body[i]) : -1;
        int h2 = i + 1 < n ? hex_value(body[i + 1]) : -1;
        if (h1 < 0 || h2 < 0) {
          // The range covers the valid digit, if there is one, but not the character that broke
          // the escape. For `\x4g` at offset 0, `end` is 3 and the message says 0-2.
          std::size_t end = i + (h1 >= 0 ? 1 : 0);
          if (bytes) return err("(value error) invalid \\x escape at position " + std::to_string(start), start, end);
          return err(codec_message(start, end - 1, "truncated \\xXX escape"), start, end);
        }
        unsigned value = static_cast<unsigned>(h1 * 16 + h2);
        i += 2;
        if (bytes) *p++ = static_cast<char>(value);
        else p = put_utf8(p, value);
        continue;
      }
      case 'u':
      case 'U':
      case 'N':
        if (bytes) {
          // Not escapes in bytes: both characters stay.
          *p++ = '\\';
          *p++ = e;
          continue;
        }
        if (e == 'N') {
          if (i >= n || body[i] != '{') {
            return err(codec_message(start, i - 1, "malformed \\N character escape"), start, i);
          }
          // The closing brace is searched for in the rest of the body; a missing one puts the
          // error range up to the end, and an empty name is malformed too. The braces are consumed
          // here, so the f-string brace rule does not see them.
          std::size_t close = body.find('}', i + 1);
          if (close == std::string_view::npos || close == i + 1) {
            std::size_t end = close == std::string_view::npos ? n : close + 1;
            return err(codec_message(start, end - 1, "malformed \\N character escape"), start, end);
          }
          std::string_view name = body.substr(i + 1, close - i - 1);
          std::optional<char32_t> ch = unicode::char_from_name(name);
          if (!ch) {
            return err(codec_message(start, close, "unknown Unicode character name"), start, close + 1);
          }
          p = put_utf8(p, *ch);
          i = close + 1;
          continue;
        }
        {
          int digits = e == 'u' ? 4 : 8;
          char32_t value = 0;
          for (int k = 0; k < digits; ++k) {
            int h = i + k < n ? hex_value(body[i + k]) : -1;
            if (h < 0) {
              std::size_t end = i + k;
              return err(codec_message(start, end - 1,
                                       e == 'u' ? "truncated \\uXXXX escape" : "truncated \\UXXXXXXXX escape"),
                         start, end);
            }
            value = value * 16 + static_cast<char32_t>(h);
          }
          i += static_cast<std::size_t>(digits);
          if (value > 0x10FFFF) {
            return err(codec_message(start, i - 1, "illegal Unicode character"), start, i);
          }
          p = put_utf8(p, value);
          continue;
        }
      default:
        // An unknown escape keeps its backslash (the reference only warns).
        *p++ = '\\';
        // Steps back to just after the backslash so that the loop handles the next character
        // itself: in f-string text `\{{` becomes `\{`.
        i = start + 1;
        continue;
    }
  }
  return std::string_view(out, static_cast<std::size_t>(p - out));
}

namespace {

// Always two digits, so a digit that follows in the text cannot be read as part of the escape.
void append_hex_escape(std::string& out, unsigned char c) {
  static const char* hex = "0123456789abcdef";
  out += "\\x";
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 15]);
}

// One ASCII character of a string or bytes literal written between `quote`s:
// the backslash, the quote and control characters escaped, the rest as is.
void append_escaped_ascii(std::string& out, unsigned char c, char quote) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // Only the quote in use is escaped: `it's` between double quotes stays as it is.
  if (c == static_cast<unsigned char>(quote)) {
    out.push_back('\\');
    out.push_back(static_cast<char>(c));
  } else if (c < 0x20 || c == 0x7F) {
    append_hex_escape(out, c);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace

void append_escaped_str(std::string& out, std::string_view value, char quote, bool fstring) {
  static const char* hex = "0123456789abcdef";
  std::size_t i = 0;
  while (i < value.size()) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      std::size_t start = i;
      char32_t ch = utf8::decode(value, i);
      bool surrogate = false;
      // A real U+FFFD takes three bytes, so advancing by just one tells a failed decode from that
      // character.
      if (ch == 0xFFFD && i == start + 1) {
        // Not a well-formed sequence: a lone surrogate in its 3-byte form, or a stray byte.
        if ((c & 0xF0) == 0xE0 && start + 2 < value.size()) {
          ch = (static_cast<char32_t>(c & 0x0F) << 12) |
               (static_cast<char32_t>(value[start + 1] & 0x3F) << 6) |
               static_cast<char32_t>(value[start + 2] & 0x3F);
          i = start + 3;
          surrogate = true;
        } else {
          append_hex_escape(out, c);
          continue;
        }
      }
      if (surrogate || (ch >= 0xD800 && ch <= 0xDFFF)) {
        out += "\\u";
        for (int k = 3; k >= 0; --k) out.push_back(hex[(ch >> (4 * k)) & 15]);
      } else {
        out.append(value.substr(start, i - start));
      }
      continue;
    }
    ++i;
    if (fstring && (c == '{' || c == '}')) {
      // Doubled so that decoding as f-string text gives the single brace back.
      out.push_back(static_cast<char>(c));
      out.push_back(static_cast<char>(c));
    } else {
      append_escaped_ascii(out, c, quote);
    }
  }
}

void append_escaped_bytes(std::string& out, std::string_view value, char quote) {
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Works byte by byte without decoding UTF-8: 0xC3 0xA9 becomes `\xc3\xa9`, where
    // append_escaped_str would copy the character unchanged.
    if (c >= 0x80) {
      append_hex_escape(out, c);
    } else {
      append_escaped_ascii(out, c, quote);
    }
  }
}

}  // namespace zelvo::python
