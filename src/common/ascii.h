// ASCII character tests and case folding for byte strings.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zelvo::ascii {

constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when no byte of `s` is outside ASCII. Reads eight bytes at a time and
// looks at the high bits of 32 at once, so that a page costs a few
// instructions per 32 bytes.
inline bool is_all_ascii(std::string_view s) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const char* p = s.data();
  std::size_t n = s.size();
  auto word = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  for (; n >= 32; p += 32, n -= 32) {
    if ((word(p) | word(p + 8) | word(p + 16) | word(p + 24)) & kHigh) return false;
  }
  for (; n >= 8; p += 8, n -= 8) {
    if (word(p) & kHigh) return false;
  }
  for (; n > 0; ++p, --n) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Equal but for the case of ASCII letters.
inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// A string of at most 7 bytes as one word: its bytes from the lowest byte up
// and its size in the highest, the ASCII capitals made small when `fold`; 0 for
// a longer string. Two short strings are equal (equal but for the case of ASCII
// letters, when folded) exactly when their words are, so a short name is looked
// up in a table of words without comparing strings.
constexpr std::uint64_t short_word(std::string_view s, bool fold = false) {
  if (s.size() > 7) return 0;
  std::uint64_t word = static_cast<std::uint64_t>(s.size()) << 56;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = fold ? to_lower(s[i]) : s[i];
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * i);
  }
  return word;
}

// `s` with its ASCII capitals made small.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

}  // namespace zelvo::ascii
