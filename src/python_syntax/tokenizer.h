// The tokenizer of Python 3.10 source (with the f-string tokenization of later
// versions and template strings): UTF-8 bytes in, tokens with byte ranges out.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "python_syntax/parse_error.h"
#include "python_syntax/tokens.h"
#include "python_syntax/unicode_version.h"

namespace zelvo::python {

enum class Mode : std::uint8_t {
  // One expression: indentation is not tracked, blank lines and white space
  // around the expression are allowed, a line break outside brackets ends it.
  Expression,
  // A module: a sequence of statements with indentation tokens.
  Module,
};

struct TokenizeOutcome {
  // The first lexical error. The token list then ends with an Unknown token
  // at the error's place, followed by EndOfFile.
  std::optional<Error> error;
  // When the text ended inside brackets: the innermost bracket left open.
  std::optional<Token> unclosed_bracket;
};

// Appends the tokens of `source` to `tokens` (which is not cleared), ending
// with one EndOfFile token. Every token's range lies inside the source.
// Identifiers are checked against the character database `unicode`.
TokenizeOutcome tokenize(std::string_view source, Mode mode, std::vector<Token>& tokens,
                         UnicodeVersion unicode = kNewestUnicode);

// The same tokens on demand, so that a reader can drop the ones it has used:
// each advance() appends the next ones to `tokens`.
class TokenStream {
 public:
  TokenStream(std::string_view source, Mode mode, std::vector<Token>& tokens,
              UnicodeVersion unicode = kNewestUnicode);
  ~TokenStream();
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;

  // Appends at least one token; false (appending nothing) once the list has
  // received its EndOfFile token.
  bool advance();
  // Complete once advance() has returned false.
  const TokenizeOutcome& outcome() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::python
