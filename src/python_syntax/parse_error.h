// The errors of the Python front end: the first error of a parse, as the
// library-wide error record, with its byte range in the parsed text and a code
// that names its family.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "python_syntax/tokens.h"

namespace zelvo::python {

enum class ParseErrorKind : std::uint8_t {
  Syntax,       // the grammar does not accept the token sequence
  Lexical,      // a token is malformed (unterminated string, bad number, stray character)
  Indentation,  // module mode: unexpected indent or inconsistent dedent
  TooDeep,      // nesting beyond the fixed limits of the parser
  Other,        // a check outside the grammar with a free message (duplicate keywords)
};

// The stable code of each family, in the order of ParseErrorKind.
inline constexpr std::string_view kParseErrorCodes[] = {
    "zelvo.python.syntax", "zelvo.python.lexical", "zelvo.python.indentation",
    "zelvo.python.too_deep", "zelvo.python.other"};

// A parse error: a SyntaxError of the family `kind`, with `message` (which
// never holds source text other than validated identifiers) and `range` set.
inline Error parse_error(ParseErrorKind kind, std::string message, TextRange range) {
  Error e = Error::syntax(std::move(message));
  e.code = std::string(kParseErrorCodes[static_cast<std::size_t>(kind)]);
  e.range = range;
  return e;
}

// The family of a parse error made by `parse_error` (Other for any other error).
inline ParseErrorKind parse_error_kind(const Error& e) {
  for (std::size_t i = 0; i < std::size(kParseErrorCodes); ++i) {
    if (e.code == kParseErrorCodes[i]) return static_cast<ParseErrorKind>(i);
  }
  return ParseErrorKind::Other;
}

// "{message} at byte range {start}..{end}"
inline std::string display(const Error& e) {
  const ByteRange r = e.range.value_or(ByteRange{});
  return e.message + " at byte range " + std::to_string(r.start) + ".." + std::to_string(r.end);
}

}  // namespace zelvo::python
