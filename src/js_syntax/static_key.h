// The static name of a property key.
#pragma once

#include <optional>
#include <string>

#include "js_syntax/ast.h"

namespace zelvo::js {

// The name that a property key denotes when it is known without running the
// code: an identifier key (not bracketed) has its name; a string, numeric,
// BigInt, regular expression, `null` or substitution-free template literal,
// plain or bracketed, has its text (a string's value, a template's cooked
// text, a number as Number.prototype.toString writes it, a BigInt in decimal,
// a regular expression as `/pattern/flags`). Any other bracketed key and a
// private name have none.
std::optional<std::string> static_key_name(const Node& key, bool computed);

}  // namespace zelvo::js
