// The parameter list of a Python-visible callable and the binding of a call's
// positional and keyword arguments to it, with the binding errors' texts.
//
// This part knows nothing of Python objects: it decides which parameter each
// argument fills, so the same rules serve every function, method and
// constructor and can be tested on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zelvo::binding {

struct Parameter {
  std::string_view name;
  bool required = true;
  bool keyword_only = false;
};

// A callable's parameters in signature order: the positional-or-keyword ones
// first, then the keyword-only ones (those after `*`).
struct Signature {
  // Name used in messages: "parse_template()", "Comment.__new__()", "TextCatalog.format()".
  std::string_view display_name;
  std::vector<Parameter> params;

  std::size_t positional_count() const;
  std::size_t required_positional_count() const;
  // Index of the parameter called `name`, or -1.
  std::ptrdiff_t find(std::string_view name) const;
};

// Which parameter each keyword argument fills. Positional argument i fills
// parameter i. `filled[p]` tells whether parameter p received a value.
struct BindPlan {
  std::vector<std::uint16_t> keyword_slots;
  std::vector<bool> filled;
};

// Binds `positional` positional arguments and the given keyword names. Checks,
// in order: too many positional arguments; each keyword (unknown, or already
// filled); missing required positional parameters; missing required keyword-only
// parameters. The error is a TypeError text.
Result<BindPlan> bind_arguments(const Signature& sig, std::size_t positional,
                                std::span<const std::string_view> keywords);

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_name_list(std::span<const std::string_view> names);

}  // namespace zelvo::binding
