// The one entry through which the system parses a Python expression: the
// parser in expression mode plus a check that the parser leaves to the
// compiler, that no call names the same keyword argument twice.
#pragma once

#include <optional>
#include <string_view>

#include "common/result.h"
#include "python_syntax/parse_error.h"
#include "python_syntax/parser.h"

namespace zelvo::python {

// Parses `text` unchanged (no trimming, no wrapping) as one expression; the
// first parser error is returned, else the first repeated keyword argument:
// "Duplicate keyword argument {name}" over the whole `name=value` of the
// repeated occurrence (kind Other).
//
// Calls are checked after their own sub-expressions, walking the tree depth
// first in source order (f-string fields and their format specs included),
// so a call nested in another call's arguments is reported first, and of two
// calls side by side the earlier one.
Result<ParsedExpression> parse_python_expression(
    std::string_view text, TokenKeeping keep = TokenKeeping::All,
    UnicodeVersion unicode = kNewestUnicode);

// The same for a text written into its own arena (parser.h), which the
// result then holds without a copy.
Result<ParsedExpression> parse_python_expression(
    ArenaText&& text, TokenKeeping keep = TokenKeeping::All, UnicodeVersion unicode = kNewestUnicode);

// The duplicate-keyword check on its own; nothing when there is none.
std::optional<Error> check_duplicate_keywords(const Expr& expr);

}  // namespace zelvo::python
