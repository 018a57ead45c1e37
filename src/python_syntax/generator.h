// The source generator: an expression tree back to Python source.
//
// The output is precedence-correct and parses back to an equal tree (equal in
// the comparable form). Literal tokens that came from the source (numbers,
// string and bytes parts, the literal text of f-strings) are written as they
// were; strings that a rewrite created (no source text) are written in double
// quotes, or in single quotes inside a double-quoted f-string. Parentheses
// are written where precedence needs them, around every tuple outside
// subscripts, around named expressions and yields, and around generator
// expressions except the only argument of a call written without them.
// Expressions come out on one line; a module's statements one per line,
// ended by line feeds.
#pragma once

#include <string>

#include "common/result.h"
#include "python_syntax/ast.h"

namespace zelvo::python {

struct GenerateOptions {
  // Refuse a tree whose source needs more nested brackets (parentheses,
  // square brackets, braces and f-string replacement fields together) than
  // this; 0 means no limit.
  int max_bracket_depth = 0;
};

// Fails for a tree deeper than kMaxWalkDepth, and for one whose source would
// nest brackets deeper than `options` allow.
Result<std::string> generate_source(const Expr& expr, const GenerateOptions& options = {});
Result<std::string> generate_source(const Module& module);

}  // namespace zelvo::python
