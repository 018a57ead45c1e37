// The error record of the Python front end: the first error of a parse, with
// its byte range in the parsed text.
#pragma once

#include <cstdint>
#include <string>

#include "python_syntax/tokens.h"

namespace zelvo::python {

enum class ParseErrorKind : std::uint8_t {
  Syntax,       // the grammar does not accept the token sequence
  Lexical,      // a token is malformed (unterminated string, bad number, stray character)
  Indentation,  // module mode: unexpected indent or inconsistent dedent
  TooDeep,      // nesting beyond the fixed limits of the parser
  Other,        // a check outside the grammar with a free message (duplicate keywords)
};

struct PythonParseError {
  ParseErrorKind kind = ParseErrorKind::Syntax;
  std::string message;  // never contains source text other than validated identifiers
  TextRange range;

  // "{message} at byte range {start}..{end}"
  std::string display() const {
    return message + " at byte range " + std::to_string(range.start) + ".." +
           std::to_string(range.end);
  }
};

}  // namespace zelvo::python
