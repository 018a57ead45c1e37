// A view of text in 12 bytes, aligned to 4: a 32-bit length, then the
// pointer. A std::string_view takes 16 bytes aligned to 8, so a record that
// starts with 32-bit fields pays padding before it; a tree node with a
// 12-byte header and one text fits in 24 bytes with a ShortText, 32 with a
// std::string_view. Texts are at most 4 GiB - 1 bytes long (parsed sources
// are, since their offsets are 32-bit).
//
// It converts to and from std::string_view implicitly and reads like one
// (size, empty, data, indexing, comparison); like a view, it owns nothing.
#pragma once

#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace zelvo {

struct [[gnu::packed, gnu::aligned(4)]] ShortText {
  std::uint32_t length = 0;
  const char* chars = nullptr;

  constexpr ShortText() = default;
  constexpr ShortText(std::string_view s)  // NOLINT: converts like a view
      : length(static_cast<std::uint32_t>(s.size())), chars(s.data()) {
    assert(s.size() <= std::numeric_limits<std::uint32_t>::max());
  }
  constexpr ShortText(const char* s) : ShortText(std::string_view(s)) {}

  constexpr std::string_view view() const { return {chars, length}; }
  constexpr operator std::string_view() const { return view(); }  // NOLINT

  constexpr std::size_t size() const { return length; }
  constexpr bool empty() const { return length == 0; }
  constexpr const char* data() const { return chars; }
  constexpr const char* begin() const { return chars; }
  constexpr const char* end() const { return chars + length; }
  constexpr char operator[](std::size_t i) const {
    assert(i < length);
    return chars[i];
  }
  constexpr char front() const { return view().front(); }
  constexpr char back() const { return view().back(); }
  constexpr std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }

  friend constexpr bool operator==(ShortText a, ShortText b) { return a.view() == b.view(); }
  friend constexpr bool operator==(ShortText a, std::string_view b) { return a.view() == b; }
  friend constexpr bool operator==(ShortText a, const char* b) { return a.view() == b; }
  friend constexpr auto operator<=>(ShortText a, ShortText b) { return a.view() <=> b.view(); }
  friend constexpr auto operator<=>(ShortText a, std::string_view b) { return a.view() <=> b; }
};
static_assert(sizeof(ShortText) == 12 && alignof(ShortText) == 4);

}  // namespace zelvo
