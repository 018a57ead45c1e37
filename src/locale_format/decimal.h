// Exact decimals: a sign, the significant digits and the range of decimal
// positions that the value spells out, so that zeros written before the first
// nonzero digit and after the last one survive ("007", "1.50").
//
// Positions are powers of ten: 0 is the ones place, -1 the tenths. The written
// range [lower, upper] always holds the ones place and lies within the signed
// 16-bit range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvo::i18n {

struct Decimal {
  enum class Sign : std::uint8_t { None, Minus, Plus };

  Sign sign = Sign::None;
  std::string digits;      // significant digits, ASCII, no leading or trailing zero; empty for zero
  std::int32_t magnitude = 0;  // position of the first significant digit
  std::int32_t upper = 0;      // highest written position (>= 0)
  std::int32_t lower = 0;      // lowest written position (<= 0)

  bool is_zero() const { return digits.empty(); }
  // The ASCII digit at a position.
  char digit_at(std::int32_t pos) const {
    const std::int64_t i = static_cast<std::int64_t>(magnitude) - pos;
    return i >= 0 && i < static_cast<std::int64_t>(digits.size()) ? digits[static_cast<std::size_t>(i)] : '0';
  }

  // Moves every position by `delta`, keeping the ones place inside the written
  // range. False (and unchanged) when a nonzero value would leave the signed
  // 16-bit range; a zero value keeps its range within it.
  bool shift(std::int32_t delta);

  // Drops written zeros above the first nonzero digit (at least the ones place stays).
  void trim_leading_zeros();

  // Plain ASCII text: "-" when negative, every written position from the
  // highest to the lowest, "." before the first fraction position. A "+" sign
  // is written only when `with_plus`.
  std::string text(bool with_plus = false) const;
};

inline constexpr std::string_view kDecimalSyntax = "Failed to parse the input string";
inline constexpr std::string_view kDecimalLimit = "Magnitude or number of digits exceeded";

// Reads the decimal text: an optional "-" or "+", then ASCII digits with at
// most one "." (not last) and at most one exponent marker "e" or "E" (neither
// first nor last), whose exponent may begin with "-". The error's message is
// kDecimalSyntax or kDecimalLimit.
Result<Decimal> parse_decimal(std::string_view text);

}  // namespace zelvo::i18n
