// A structural check of regular expression literal bodies: groups balanced,
// quantifiers with something to repeat, well-formed character classes and
// group names. It does not check every escape of the Unicode modes.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::js {

// Empty when `pattern` is acceptable, else the reason. `unicode` is the u or v
// flag; `sets` the v flag (classes may nest).
std::string check_regexp_pattern(std::string_view pattern, bool unicode, bool sets);

}  // namespace zelvo::js
