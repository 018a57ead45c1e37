// Compact JSON writing: no whitespace anywhere; strings escaped one fixed way
// (a quotation mark and a backslash behind a backslash; \b \t \n \f \r for
// those control bytes; \u00XX with lowercase hexadecimal digits for the other
// bytes below 0x20; everything else, the solidus, U+007F and all non-ASCII
// characters included, as it is). Revisions are digests of these bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo::json {

// The escaped form of one code point (without quotes). A surrogate code point
// has no UTF-8 form and is written as a \u escape.
void append_escaped_code_point(std::string& out, char32_t c);

// The escaped form of UTF-8 text, without quotes; runs that need no escape are
// copied as they are.
void append_escaped(std::string& out, std::string_view utf8);

// A JSON string: quotes around the escaped text.
inline void append_string(std::string& out, std::string_view utf8) {
  out += '"';
  append_escaped(out, utf8);
  out += '"';
}

void append_u64(std::string& out, std::uint64_t n);
void append_i64(std::string& out, std::int64_t n);

// The largest integer that every JSON reader holds exactly (2**53 - 1).
inline constexpr std::uint64_t kMaxSafeInteger = 9007199254740991ULL;

// The integer that a double holds when it is a whole number from 0 to
// kMaxSafeInteger, or -1.
std::int64_t safe_integer_of(double d);

// True when UTF-8 text `a` sorts before `b` by UTF-16 code units (the order of
// object keys in canonical JSON): a supplementary character sorts as its
// surrogate pair, so after U+E000..U+FFFF. Text that is not valid UTF-8 is
// compared by its generalised decoding.
bool less_utf16(std::string_view a, std::string_view b);

}  // namespace zelvo::json
