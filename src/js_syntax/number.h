// Numeric literals: their values and the text that JavaScript's
// Number.prototype.toString writes for a value.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::js {

// The value of a numeric literal as written (decimal, "0x", "0o" or "0b" forms,
// numeric separators allowed; no BigInt suffix). The text must be well formed.
double number_value(std::string_view literal);

// The decimal digits of a BigInt literal as written ("0x10n" gives "16").
std::string bigint_decimal(std::string_view literal);

// The shortest text that reads back as `value`, as Number.prototype.toString
// writes it: "16", "0.5", "1e+21", "1.5e-7", "NaN", "Infinity", "-1".
std::string number_to_string(double value);

}  // namespace zelvo::js
