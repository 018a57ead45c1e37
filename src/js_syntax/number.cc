/*
 * Converts between the text of numeric literals and double values. A hexadecimal, octal or binary
 * literal first becomes the decimal digits of its exact integer, computed in limbs of nine digits,
 * and those digits are then parsed like any decimal literal. The way back takes the shortest
 * digits that read back as the same value and lays them out by the size of the decimal exponent.
 * No state is kept between calls.
 */
#include "js_syntax/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zelvo::js {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits off a "0x"/"0o"/"0b" prefix; returns the base and leaves the digits.
int split_base(std::string_view& s) {
  // A prefix counts when something follows it; OR with 0x20 folds "0X" into "0x".
  if (s.size() > 2 && s[0] == '0') {
    switch (s[1] | 0x20) {
      case 'x': s.remove_prefix(2); return 16;
      case 'o': s.remove_prefix(2); return 8;
      case 'b': s.remove_prefix(2); return 2;
      default: break;
    }
  }
  return 10;
}

}  // namespace

double number_value(std::string_view literal) {
  std::string clean;
  clean.reserve(literal.size());
  for (char c : literal)
    if (c != '_') clean += c;
  std::string_view s = clean;
  int base = split_base(s);
  if (base != 10) {
    // Exact for up to 53 significant bits; beyond that the digits are rounded
    // once through the decimal text of the exact integer.
    std::string dec = bigint_decimal(literal);
    return number_value(dec);
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars leaves `value` alone when the result is out of range, so it is chosen here: "1e400"
  // gives Infinity and "1e-400" gives 0.
  if (ec == std::errc::result_out_of_range) {
    std::size_t e = s.find_first_of("eE");
    bool negative_exponent = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    return negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  }
  (void)ptr;
  return value;
}

std::string bigint_decimal(std::string_view literal) {
  std::string_view s = literal;
  if (!s.empty() && s.back() == 'n') s.remove_suffix(1);
  int base = split_base(s);
  // Little-endian limbs of 10^9.
  std::vector<std::uint32_t> limbs{0};
  for (char c : s) {
    int d = digit_value(c);
    // Skips numeric separators.
    if (d < 0 || d >= base) continue;
    std::uint64_t carry = static_cast<std::uint64_t>(d);
    for (std::uint32_t& limb : limbs) {
      // Multiplies the number so far by the base and adds the digit: "0x10n" goes 0, 1, 16. The
      // carry stays below the base, so one new limb is enough.
      std::uint64_t v = static_cast<std::uint64_t>(limb) * static_cast<std::uint64_t>(base) + carry;
      limb = static_cast<std::uint32_t>(v % 1000000000u);
      carry = v / 1000000000u;
    }
    if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  std::string out = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs[i]);
    // Lower limbs need their leading zeros: limbs {5, 1} are "1" and "000000005".
    out.append(9 - part.size(), '0');
    out += part;
  }
  return out;
}

std::string number_to_string(double value) {
  if (std::isnan(value)) return "NaN";
  if (value == 0) return "0";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  std::string sign;
  if (value < 0) {
    sign = "-";
    value = -value;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  int k = static_cast<int>(digits.size());
  // n counts the digits before the decimal point: 1.5e-7 has digits "15" and n = -6, which is out
  // of the "0.000" range and takes the exponent form.
  int n = exponent + 1;
  std::string out = sign;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

}  // namespace zelvo::js
