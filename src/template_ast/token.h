// A piece of text and where it stands, the record that every other record of
// a template is made of.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelvo::ast {

// Positions are kept in 32 bits, as everywhere in this system: a parse refuses
// a text (or a root source) of 4 GiB or more, so no parsed tree holds a larger
// one. A value given from outside that does not fit is clamped to the largest
// (the binding refuses such values before they get here).
namespace detail {
constexpr std::uint32_t clamp_position(std::uint64_t v) {
  return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
}
}  // namespace detail

struct LineCol {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  constexpr LineCol() = default;
  constexpr LineCol(std::uint64_t line_, std::uint64_t column_)
      : line(detail::clamp_position(line_)), column(detail::clamp_position(column_)) {}
  friend bool operator==(const LineCol&, const LineCol&) = default;
};

// A piece of text and where it stands: 32 bytes, the record that every other
// one is made of.
struct Token {
  std::string_view content;
  std::uint32_t start_index = 0;
  std::uint32_t end_index = 0;
  LineCol line_col;
  constexpr Token() = default;
  constexpr Token(std::string_view content_, std::uint64_t start, std::uint64_t end, LineCol lc)
      : content(content_),
        start_index(detail::clamp_position(start)),
        end_index(detail::clamp_position(end)),
        line_col(lc) {}
  friend bool operator==(const Token&, const Token&) = default;
};
static_assert(sizeof(Token) == 32);

}  // namespace zelvo::ast
