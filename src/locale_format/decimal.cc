/*
 * Parses decimal text into digits and positions, moves the decimal point and prints the value back
 * without binary rounding. parse_decimal first scans the syntax, then records the written range
 * and the significant digits as if there were no exponent, and last applies the exponent through
 * Decimal::shift. The written range and the digits are kept apart, so trimming or shifting one
 * does not lose zeros that the other must show.
 */
#include "locale_format/decimal.h"

#include <algorithm>

namespace zelvo::i18n {
namespace {

constexpr std::int32_t kMin = -32768;
constexpr std::int32_t kMax = 32767;

}  // namespace

bool Decimal::shift(std::int32_t delta) {
  if (delta == 0) return true;
  // The sums are made in 64 bits so that the range test below sees the true result.
  std::int64_t up = static_cast<std::int64_t>(upper) + delta;
  std::int64_t low = static_cast<std::int64_t>(lower) + delta;
  // The range is stretched back to the ones place: "1.5" shifted by 2 gets upper 2 and lower 0,
  // not 1, and prints "150".
  if (up < 0) up = 0;
  if (low > 0) low = 0;
  if (up > kMax || low < kMin) {
    // Nothing has been stored yet, so a refused nonzero value stays unchanged.
    if (!is_zero()) return false;
    up = std::min<std::int64_t>(up, kMax);
    low = std::max<std::int64_t>(low, kMin);
  }
  upper = static_cast<std::int32_t>(up);
  lower = static_cast<std::int32_t>(low);
  if (!is_zero()) magnitude += delta;
  return true;
}

void Decimal::trim_leading_zeros() { upper = is_zero() ? 0 : std::max(magnitude, 0); }

std::string Decimal::text(bool with_plus) const {
  std::string out;
  // There are upper - lower + 1 digits, plus room for a sign and a point.
  out.reserve(static_cast<std::size_t>(upper - lower) + 3);
  if (sign == Sign::Minus) out += '-';
  if (sign == Sign::Plus && with_plus) out += '+';
  for (std::int32_t pos = upper; pos >= lower; --pos) {
    if (pos == -1) out += '.';
    out += digit_at(pos);
  }
  return out;
}

Result<Decimal> parse_decimal(std::string_view text) {
  auto syntax = [] { return fail(Error::value(std::string(kDecimalSyntax))); };
  auto limit = [] { return fail(Error::value(std::string(kDecimalLimit))); };
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    d.sign = text[i] == '-' ? Decimal::Sign::Minus : Decimal::Sign::Plus;
    ++i;
  }
  const std::size_t body = i;
  if (body == text.size()) return syntax();
  // Mantissa: digits with at most one "."; the exponent after "e" or "E".
  std::size_t dot = std::string_view::npos;
  std::size_t end = text.size();
  for (std::size_t k = body; k < text.size(); ++k) {
    const char c = text[k];
    if (c >= '0' && c <= '9') continue;
    if (c == '.' && dot == std::string_view::npos) {
      dot = k;
      continue;
    }
    if ((c == 'e' || c == 'E') && k != body) {
      end = k;
      break;
    }
    return syntax();
  }
  // Refuses "1." and "1.e5", while ".5" passes.
  if (dot != std::string_view::npos && dot + 1 == end) return syntax();
  std::int64_t exponent = 0;
  if (end < text.size()) {
    std::size_t k = end + 1;
    bool negative = false;
    if (k < text.size() && text[k] == '-') {
      negative = true;
      ++k;
    }
    if (k == text.size()) return syntax();
    bool too_big = false;
    for (; k < text.size(); ++k) {
      const char c = text[k];
      if (c < '0' || c > '9') return syntax();
      exponent = exponent * 10 + (c - '0');
      // Capping prevents overflow while the scan goes on, so "1e999999x" is still a syntax fault
      // and "1e999999" a limit fault.
      if (exponent > 100000) too_big = true, exponent = 100000;
    }
    if (too_big) return limit();
    if (negative) exponent = -exponent;
  }
  const std::size_t int_end = dot == std::string_view::npos ? end : dot;
  const std::size_t int_digits = int_end - body;
  const std::size_t frac_digits = dot == std::string_view::npos ? 0 : end - dot - 1;
  if (int_digits > 1 + static_cast<std::size_t>(kMax) || frac_digits > static_cast<std::size_t>(-kMin)) return limit();
  d.upper = int_digits == 0 ? 0 : static_cast<std::int32_t>(int_digits) - 1;
  d.lower = -static_cast<std::int32_t>(frac_digits);
  // Significant digits and the position of the first.
  std::int32_t pos = static_cast<std::int32_t>(int_digits) - 1;
  bool started = false;
  std::int32_t last_nonzero = 0;
  for (std::size_t k = body; k < end; ++k) {
    const char c = text[k];
    if (c == '.') continue;
    if (c != '0' && !started) {
      started = true;
      d.magnitude = pos;
    }
    if (started) {
      d.digits += c;
      // For "007.50" the digits collected are "750" and this ends at 2, so the resize leaves "75";
      // lower = -2 keeps the final zero.
      if (c != '0') last_nonzero = static_cast<std::int32_t>(d.digits.size());
    }
    --pos;
  }
  d.digits.resize(static_cast<std::size_t>(last_nonzero));
  if (!d.shift(static_cast<std::int32_t>(exponent))) return limit();
  // shift clamps a zero instead of failing, so the unclamped range is tested here: "0e40000" is
  // over the limit.
  if (d.is_zero() && (static_cast<std::int64_t>(int_digits) - 1 + exponent > kMax ||
                      -static_cast<std::int64_t>(frac_digits) + exponent < kMin)) {
    return limit();
  }
  return d;
}

}  // namespace zelvo::i18n
