#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <algorithm>

#include "common/utf8.h"

namespace zelvo::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need an escape: below 0x20, the quotation mark and the backslash.
constexpr bool needs_escape(unsigned char b) { return b < 0x20 || b == '"' || b == '\\'; }

void append_escape(std::string& out, unsigned char b) {
  switch (b) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case 0x08: out += "\\b"; return;
    case 0x09: out += "\\t"; return;
    case 0x0A: out += "\\n"; return;
    case 0x0C: out += "\\f"; return;
    case 0x0D: out += "\\r"; return;
    default: break;
  }
  out += "\\u00";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

}  // namespace

void append_escaped_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    const auto b = static_cast<unsigned char>(c);
    if (needs_escape(b)) {
      append_escape(out, b);
    } else {
      out += static_cast<char>(b);
    }
    return;
  }
  if (c >= 0xD800 && c <= 0xDFFF) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    return;
  }
  utf8::append(out, c);
}

void append_escaped(std::string& out, std::string_view s) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!needs_escape(b)) continue;
    out.append(s.data() + run, i - run);
    append_escape(out, b);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

void append_u64(std::string& out, std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

std::int64_t safe_integer_of(double d) {
  if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d > static_cast<double>(kMaxSafeInteger)) return -1;
  return static_cast<std::int64_t>(d);
}

bool less_utf16(std::string_view a, std::string_view b) {
  // Bytewise order is UTF-16 order until a character at or above U+E000 meets
  // a supplementary one; compare the common prefix by bytes first.
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  // Back up to the start of the differing characters.
  while (i > 0 && utf8::is_continuation(static_cast<unsigned char>(a[i]))) --i;
  std::size_t ia = i, ib = i;
  const char32_t ca = utf8::decode(a, ia);
  const char32_t cb = utf8::decode(b, ib);
  if (ca < 0x80 && cb < 0x80) return ca < cb;
  const std::uint64_t oa = ca >= 0x10000 ? 0xD800 + ((ca - 0x10000) >> 10) : ca;
  const std::uint64_t ob = cb >= 0x10000 ? 0xD800 + ((cb - 0x10000) >> 10) : cb;
  if (oa != ob) return oa < ob;
  // Same leading unit: both supplementary in the same block of 1024.
  return ca < cb;
}

}  // namespace zelvo::json
