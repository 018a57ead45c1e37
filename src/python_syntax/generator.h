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
#include <string_view>

#include "common/chunked_text.h"
#include "common/result.h"
#include "python_syntax/ast.h"

namespace zelvo::python {

// What a GeneratorHook writes with: text, brackets (counted against the
// limit), string literals in the generator's quotes, and expressions, which
// the generator writes (asking the hook again for their parts).
class SourceWriter {
 public:
  virtual void text(std::string_view s) = 0;
  virtual void open(char bracket) = 0;
  virtual void close(char bracket) = 0;
  virtual void string(std::string_view value) = 0;
  // `e` as an argument of a call or an element of a tuple; false when the
  // tree is too deep or needs too many brackets.
  virtual bool argument(const Expr& e) = 0;

 protected:
  ~SourceWriter() = default;
};

// Writes some expressions in place of the generator, so that a rewrite of a
// tree can be printed without building its nodes. Asked for every expression
// that binds as tightly as an atom: names, attributes, subscripts, slices,
// calls, assignment expressions, f-strings and t-strings among them.
class GeneratorHook {
 public:
  // Writes `e` and returns true, or returns false (writing nothing) to let
  // the generator write it. Sets `ok` to false when a part could not be
  // written.
  virtual bool write(const Expr& e, SourceWriter& out, bool& ok) = 0;

 protected:
  ~GeneratorHook() = default;
};

struct GenerateOptions {
  // Refuse a tree whose source needs more nested brackets (parentheses,
  // square brackets, braces and f-string replacement fields together) than
  // this; 0 means no limit.
  int max_bracket_depth = 0;
  GeneratorHook* hook = nullptr;
  // Capacity to reserve for the text, so that a long one grows by no copies.
  std::size_t reserve = 0;
  // The tree is read for the last time: the pages of its long lists of
  // elements and items go back to the system as they are written (their
  // elements then read as null), so that the text and the tree are not
  // both held whole. The tree must not be read afterwards.
  bool consume_lists = false;
};

// Fails for a tree deeper than kMaxWalkDepth, and for one whose source would
// nest brackets deeper than `options` allow.
Result<std::string> generate_source(const Expr& expr, const GenerateOptions& options = {});
// The same text in chunks of about `chunk_size` bytes.
Result<ChunkedText> generate_source_chunks(const Expr& expr, const GenerateOptions& options,
                                           std::size_t chunk_size);
Result<std::string> generate_source(const Module& module);

}  // namespace zelvo::python
