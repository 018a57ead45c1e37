// The one road of a template's Python expression to the code formatter, and
// the checks that make its result trustworthy.
//
// `format_python_expression` wraps the expression into a one-statement module
// (`x((` NL expression NL `))` NL), formats the module, cuts the expression
// back out and accepts it only when it parses to the same syntax tree and
// keeps every comment between the same neighbouring tokens. An expression
// that carries a formatter suppression comment comes back as written.
//
// Every error is an invariant failure of the template formatter: code
// "zelvo.format.invariant", no range.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "python_syntax/parser.h"
#include "python_syntax/tokens.h"

namespace zelvo::python_format {

inline constexpr std::string_view kFormatInvariantCode = "zelvo.format.invariant";

// A comment of a parsed text with its neighbouring significant tokens.
struct CommentSignature {
  std::string comment_text;  // without its "#", trimmed of Unicode white space
  std::optional<std::pair<python::TokenKind, std::string>> previous_token;
  std::optional<std::pair<python::TokenKind, std::string>> next_token;
  bool trailing = false;  // on the same line as the previous significant token

  friend bool operator==(const CommentSignature&, const CommentSignature&) = default;
};

// Formats one expression at `line_width` columns (W; the code formatter gets
// W + 2) with `line_ending` ("\n", "\r\n" or "\r") in the wrapper module. A
// result other than the unchanged suppression case has "\n" between its
// lines, no white space at either end, and parses as one expression.
Result<std::string> format_python_expression(std::string_view expression, std::size_t line_width,
                                             std::string_view line_ending);
// The same with `first`, the result of `python::parse_python_expression` of
// `expression`, at hand.
Result<std::string> format_python_expression(std::string_view expression,
                                             const Result<python::ParsedExpression>& first,
                                             std::size_t line_width, std::string_view line_ending);

// True when a comment token of `text` is a formatter suppression directive:
// `fmt: off|on|skip`, `yapf: disable|enable`, or `fmt: skip` after another
// "#" on the same comment.
bool any_suppression_comment(std::string_view text, const std::vector<python::Token>& tokens);

// One signature per comment token, in source order.
std::vector<CommentSignature> collect_comment_signatures(std::string_view text,
                                                         const std::vector<python::Token>& tokens);

// True when both expressions have equal comparable forms (positions and
// grouping parentheses left out).
bool same_expression_tree(const python::ParsedExpression& a, const python::ParsedExpression& b);

// `text` (line endings normalised) without its leading and trailing line
// feeds and without the common indentation (spaces and tabs, one byte each)
// of its non-blank lines.
std::string dedent(std::string_view text);

// "Python expression provider returned invalid syntax: {}".
Error invalid_provider_syntax_error(const Error& e);

}  // namespace zelvo::python_format
