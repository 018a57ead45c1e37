// Decoding the text of Python string and bytes literals: escape sequences
// (\n, \x.., \u...., \U........, \N{name}, octal), line continuations and
// line breaks ("\r\n" and a lone "\r" read as "\n", as Python reads source).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/arena.h"
#include "common/result.h"
#include "python_syntax/parse_error.h"

namespace zelvo::python {

enum class LiteralKind : std::uint8_t {
  Str,
  Bytes,
  FStringText,  // literal text of an f-string or t-string: doubled braces stand for one
};

// Decodes `body`, the text between the quotes. The result is `body` itself
// when nothing needed decoding, otherwise text in `arena`; a bad escape is a
// lexical parse error whose range lies in `body`. Str results are
// UTF-8 in which lone surrogates (from \ud800 and the like) take the 3-byte
// generalised form.
Result<std::string_view> decode_literal(std::string_view body, LiteralKind kind, bool raw,
                                        Arena& arena);

// Appends `value` (decoded str text as above) to `out` as the body of a Python
// string literal quoted with `quote`: backslashes, the quote, control
// characters and lone surrogates are escaped; with `fstring`, braces are doubled.
void append_escaped_str(std::string& out, std::string_view value, char quote, bool fstring = false);

// The same for the body of a bytes literal: non-printable and non-ASCII bytes as \xHH.
void append_escaped_bytes(std::string& out, std::string_view value, char quote);

}  // namespace zelvo::python
