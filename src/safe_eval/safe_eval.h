// The Python sandbox: one Python expression rewritten so that every variable
// read, attribute access, item access, slice, call, assignment expression,
// f-string and t-string goes through a runtime function that the embedding
// framework supplies, e.g.
//
//   my_var + 1   ->   variable(context, source, (0, 6), "my_var") + 1
//
// Every runtime call takes the bare names `context` and `source` and the byte
// range of the replaced expression in the caller's text as its first three
// arguments. Awaits, yields, asynchronous comprehensions and bindings the
// sandbox cannot follow are refused. Every failure is a SyntaxError record:
// `kParseErrorCode` for text that does not parse (with its byte range in the
// caller's text), `kValidationErrorCode` for a refusal.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/chunked_text.h"
#include "common/position.h"
#include "common/result.h"
#include "python_syntax/parser.h"
#include "template_ast/ast.h"

namespace zelvo::sandbox {

// The names that the rewritten expression relies on: the runtime functions and
// the two values that every runtime call receives. An expression may read them
// (they are then ordinary context variables) but never bind them.
inline constexpr std::array<std::string_view, 9> kRuntimeFunctions = {
    "variable", "attribute", "subscript", "slice", "call",
    "assign",   "format",    "template",  "interpolation"};
inline constexpr std::string_view kContextName = "context";
inline constexpr std::string_view kSourceName = "source";

// True for `context`, `source` and the runtime function names. `name` is
// compared in its NFKC form, as Python compares identifiers; a name whose
// NFKC form cannot be computed (text that is not valid UTF-8) counts as
// reserved.
bool is_reserved_name(std::string_view name);

inline constexpr std::string_view kParseErrorCode = "zelvo.safe_eval.parse";
inline constexpr std::string_view kValidationErrorCode = "zelvo.safe_eval.validation";

// What an expression reads and binds, in the coordinates of the caller's text
// (byte offsets; 1-based lines where only a line feed starts a line, as in the
// rest of the template source, and columns counted in characters). The tokens'
// texts are views of the caller's text.
struct SafeEvalNames {
  std::vector<ast::Token> used_names;      // one per free-name occurrence, by start
  std::vector<ast::Token> assigned_names;  // targets of `:=`, by start
  std::vector<ast::Comment> comments;      // `#` comments, in source order
};

struct SafeEvalResult {
  SafeEvalNames names;
  // The rewritten tree (`expression.expr`); new nodes live in its arena.
  python::ParsedExpression expression;
};

// Parses `source` (wrapped in "(\n" ... "\n)", so a bare tuple, an empty text
// and a trailing comment are accepted), checks and rewrites it.
// Names are identifiers by the character database `unicode`, that of the
// interpreter that will run the rewrite (python_syntax/unicode_version.h); the
// same holds for every entry below.
Result<SafeEvalResult> safe_eval_transform(std::string_view source,
                                           python::UnicodeVersion unicode = python::kNewestUnicode);

// The same checks and names as safe_eval_transform without building the
// rewritten tree: what the template parser needs of every expression.
Result<SafeEvalNames> inspect_expression(std::string_view source,
                                         python::UnicodeVersion unicode = python::kNewestUnicode);

// When `text` is a dotted name and nothing else (`item`, `item.label`, spaces
// around it allowed; ASCII names that start with a letter and are no
// keyword), the byte range of its first name: the one name it reads.
std::optional<ByteRange> dotted_name_head(std::string_view text);

// The rewritten expression as Python source (one line; strings the rewrite
// creates in double quotes).
Result<std::string> safe_eval(std::string_view source,
                              python::UnicodeVersion unicode = python::kNewestUnicode);
// The same text in chunks of about `chunk_size` bytes, for a caller that hands
// a long rewrite on piece by piece.
Result<ChunkedText> safe_eval_chunks(std::string_view source, std::size_t chunk_size,
                                     python::UnicodeVersion unicode = python::kNewestUnicode);

// Parses `text`, which is `source` behind a wrapper of `offset` bytes. A parse
// error has its range moved back into `source` (offsets before it become 0)
// and the message "Parse error: {message} at byte range {start}..{end}",
// followed by ": '{text of the range}'" where the range is a non-empty part
// of `source`. The result keeps the comment tokens of the text only.
Result<python::ParsedExpression> parse_safe_eval_source(std::string_view text,
                                                        std::string_view source,
                                                        std::size_t offset,
                                                        python::UnicodeVersion unicode = python::kNewestUnicode);

}  // namespace zelvo::sandbox
