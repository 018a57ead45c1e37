#include "binding/core/stored_text.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/utf8.h"
#include "json/writer.h"

namespace zelvo::binding {

char32_t CodePoints::next() {
  switch (t_->kind) {
    case StoredText::Ucs1: return static_cast<const std::uint8_t*>(t_->data)[i_++];
    case StoredText::Ucs2: return static_cast<const std::uint16_t*>(t_->data)[i_++];
    case StoredText::Ucs4: return static_cast<const std::uint32_t*>(t_->data)[i_++];
    case StoredText::Utf8: break;
  }
  return utf8::decode_generalized(std::string_view(static_cast<const char*>(t_->data), t_->length),
                                  i_);
}

namespace {

void append_utf16_units(const StoredText& t, std::u16string& out) {
  CodePoints it(t);
  while (!it.done()) {
    char32_t cp = it.next();
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

// Sort key of a code point in UTF-16 order: a BMP character is one unit, a
// supplementary character its surrogate pair.
std::uint32_t utf16_order(char32_t cp) {
  if (cp < 0x10000) return cp << 16;
  cp -= 0x10000;
  return ((0xD800 + (cp >> 10)) << 16) | (0xDC00 + (cp & 0x3FF));
}

}  // namespace

bool less_utf16(const StoredText& a, const StoredText& b) {
  if (a.ascii && b.ascii) {
    // An empty text may have no storage at all: memcmp is not asked about it.
    const std::size_t common = std::min(a.length, b.length);
    const int r = common == 0 ? 0 : std::memcmp(a.data, b.data, common);
    return r != 0 ? r < 0 : a.length < b.length;
  }
  if (a.surrogates || b.surrogates) {
    // Text that may hold lone surrogates compares by its code units.
    std::u16string ua, ub;
    append_utf16_units(a, ua);
    append_utf16_units(b, ub);
    return ua < ub;
  }
  CodePoints ia(a), ib(b);
  while (!ia.done() && !ib.done()) {
    char32_t ca = ia.next(), cb = ib.next();
    if (ca != cb) return utf16_order(ca) < utf16_order(cb);
  }
  return ia.done() && !ib.done();
}

void append_json_string(std::string& out, const StoredText& t) {
  out += '"';
  if (t.kind == StoredText::Utf8 || t.ascii) {
    json::append_escaped(out, std::string_view(static_cast<const char*>(t.data), t.length));
    out += '"';
    return;
  }
  // Fixed-width code units: a surrogate pair is one character, a lone
  // surrogate an escape.
  CodePoints it(t);
  while (!it.done()) {
    char32_t cp = it.next();
    if (cp >= 0xD800 && cp < 0xDC00 && !it.done()) {
      CodePoints peek = it;
      char32_t lo = peek.next();
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        it = peek;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      }
    }
    json::append_escaped_code_point(out, cp);
  }
  out += '"';
}

}  // namespace zelvo::binding
