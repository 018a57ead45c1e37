// The JavaScript parser: the module goal of ECMAScript 2024, always strict
// code, with the early errors that the grammar and strict mode define (those
// that need scopes, such as redeclarations and undeclared exports, are the
// semantic model's; see semantic.h). No TypeScript, no JSX, no decorators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/arena.h"
#include "common/position.h"
#include "common/result.h"
#include "js_syntax/ast.h"

namespace zelvo::js {

struct ParseError {
  std::string message;
  ByteRange range;
};

// A parsed module. It owns its arena (nodes and decoded texts); `source` is
// the caller's text, which must outlive the tree.
struct ParsedModule {
  Arena arena;
  std::string_view source;
  Program* program = nullptr;
};

// Parses `text` (UTF-8) as a module. Texts of 4 GiB or more, invalid UTF-8 and
// nesting beyond the parser's limit are refused with an error. With `blocks`,
// the tree's arena takes its memory from there and gives it back when the
// tree goes (`blocks` must outlive the result).
Result<ParsedModule, ParseError> parse_module(std::string_view text, BlockCache* blocks = nullptr);

// The body of an async function parsed on its own, as the text between the
// parentheses of `return ( … )` (one expression, or several separated by
// commas) or as a statement list with its directive prologue. The text is
// read exactly as it would be inside `async function f() { return (\n…\n); }`
// or `async function f() {\n…\n}` at the top level of a module, the nesting
// limit included; offsets are into the text itself.
enum class BodyGoal : std::uint8_t { ReturnedExpression, Statements };

struct ParsedBody {
  Arena arena;
  std::string_view source;
  Node* expression = nullptr;  // ReturnedExpression: a Sequence for `a, b`
  Seq<Node*> statements;       // Statements
};

// `first_block`, when given, is memory of the caller's that the tree takes
// first (it must outlive the result).
Result<ParsedBody, ParseError> parse_async_function_body(std::string_view text, BodyGoal goal,
                                                         std::span<std::byte> first_block = {});

// Nesting of brackets, operators, statements and functions that the parser
// accepts; one more is a syntax error.
inline constexpr int kMaxNestingDepth = 1000;

}  // namespace zelvo::js
