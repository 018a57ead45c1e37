// The Python parser: expression mode (exactly one expression) and module mode
// (a module of expression statements), for language version 3.10. Syntax of
// later versions that the parser recognises (f-strings with nested quotes,
// backslashes and comments in replacement fields, starred subscripts,
// template strings) is accepted.
#pragma once

#include <string_view>
#include <vector>

#include "common/arena.h"
#include "common/result.h"
#include "python_syntax/ast.h"
#include "python_syntax/parse_error.h"
#include "python_syntax/tokens.h"
#include "python_syntax/unicode_version.h"

namespace zelvo::python {

// The result of parsing one expression. It owns its arena, which holds the
// nodes and a copy of the parsed text; it can be moved freely, and nodes that
// a rewrite adds are best allocated in `arena` so that they live as long.
struct ParsedExpression {
  Arena arena;
  std::string_view source;    // the parsed text (a copy inside `arena`)
  Expr* expr = nullptr;
  // Every token, trivia included, ending with EndOfFile; or the comment
  // tokens alone (TokenKeeping::CommentsOnly).
  std::vector<Token> tokens;
  // How many keyword arguments the parse read, in all calls: with fewer
  // than two no call can repeat one.
  std::size_t keyword_arguments = 0;
};

// Which tokens a parse keeps: all of them, or only the comments (the parse
// then reads the text through a small window of tokens, so a long text costs
// no token list).
enum class TokenKeeping : std::uint8_t { All, CommentsOnly };

struct ParsedModule {
  Arena arena;
  std::string_view source;
  Module* module = nullptr;
  std::vector<Token> tokens;
};

// Parses `text` as exactly one expression. White space and blank lines around
// it are allowed, comments too; a line break outside brackets ends it. Top
// level commas make a tuple (`a, b`); starred items and `yield` need brackets.
// Names are identifiers by the character database `unicode` (tokenizer.h).
Result<ParsedExpression> parse_expression(std::string_view text,
                                          TokenKeeping keep = TokenKeeping::All,
                                          UnicodeVersion unicode = kNewestUnicode);

// A text written straight into the arena that its parse will use, by a
// caller that builds the text around one of its own (a wrapper), so that the
// built text exists once: the parse adopts it instead of copying it.
struct ArenaText {
  Arena arena;
  std::string_view text;  // inside `arena`
};

// Room for a text of `size` bytes in an arena sized for its parse; the caller
// writes the text through `data` before parsing it.
ArenaText arena_text(std::size_t size, char*& data);

// As above, for a text that lies in its own arena.
Result<ParsedExpression> parse_expression(ArenaText&& text, TokenKeeping keep = TokenKeeping::All,
                                          UnicodeVersion unicode = kNewestUnicode);

// Parses `text` as a module whose statements are all expression statements
// (separated by line breaks or ";"). Other statements are refused with a
// parse error.
Result<ParsedModule> parse_module(std::string_view text);

// Parses `text` as a module of exactly one expression statement followed by
// its NEWLINE and the end of file (comments and blank lines may surround it);
// a second statement, a ";" or an empty module is a parse error. The token
// list holds every token of the text, trivia included.
Result<ParsedModule> parse_statement_module(std::string_view text);

}  // namespace zelvo::python
