// The Python code formatter: formats a module of one expression statement
// (the shape in which expressions are handed to it) to a fixed layout.
//
// Layout model: the stable style of the widely used "Black" formatter, which
// the differential tests compare against: spaces around operators except a
// hugged `**` between simple operands and `=` of keyword arguments, spaced
// colons in complex slices, then lines that do not fit are split at the last
// opening bracket (right-hand split, trying to keep trailing trailers whole),
// or inside brackets at the delimiters of the highest priority (commas, then
// ternaries, boolean operators, comparisons, arithmetic, attribute dots), with
// a trailing comma added when a comma-separated body is exploded one item per
// line; a trailing comma already written (a "magic" one, except in a
// one-element tuple or subscript) forces that explosion. Strings keep their
// quotes and prefixes; numbers get lower-case prefixes and exponents.
#pragma once

#include <string>
#include <string_view>

#include <vector>

#include "common/result.h"
#include "python_syntax/tokens.h"

namespace zelvo::python_format {

struct Settings {
  std::size_t line_width = 88;  // characters
  std::size_t indent_width = 4;
  std::string_view line_ending = "\n";
};

// The error text of a failure is the formatter's own (no code, no range).
// The module must be one expression statement; nesting beyond the Python
// parser's limits is an error, never a crash.
Result<std::string> format_statement_module(std::string_view module, const Settings& settings);
// The same with the module's tokens (as the Python tokenizer gives them in
// module mode) already at hand.
Result<std::string> format_statement_module(std::string_view module, const std::vector<python::Token>* tokens,
                                            const Settings& settings);

// The identity of this formatter: package name, version, and ten hexadecimal
// digits that change whenever its layout rules change.
std::string_view formatter_identity();

}  // namespace zelvo::python_format
