// ASCII character tests for byte strings.
#pragma once

#include <string_view>

namespace zelvo::ascii {

constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when no byte of `s` is outside ASCII.
inline bool is_all_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace zelvo::ascii
