// Fixed limits that keep every recursion over Python input bounded.
#pragma once

#include <cstdint>

namespace zelvo::python {

// Nesting of brackets and of recursive grammar constructs (prefix operators,
// lambdas, conditional expressions, ...) that the parser accepts; one more is
// a parse error, as in the reference parser.
inline constexpr int kMaxNestingDepth = 200;

// Recursion of the parser's descent (each nested bracket, prefix operator,
// lambda, conditional tail, await or power operand is one level). Brackets
// alone are limited to kMaxNestingDepth by the tokenizer; this leaves a little
// room for the levels around them.
inline constexpr int kMaxParserRecursion = kMaxNestingDepth + 50;

// Height of an expression tree that the parser builds. Chains of binary
// operators, attributes, calls and subscripts are parsed by loops, so their
// height is checked separately from the nesting above.
inline constexpr int kMaxTreeHeight = 1000;

// Depth at which the walks over a tree (generator, comparable form, checks)
// give up with an error. Larger than kMaxTreeHeight so that a tree the parser
// built can grow by rewriting (each node wrapped in a call or two) and still
// be walked.
inline constexpr int kMaxWalkDepth = 2500;

// Brackets that source text written for Python may nest: the reference
// tokenizer refuses the 201st ("too many nested parentheses"), and other
// interpreters' compilers go deeper before they run out of stack.
inline constexpr int kMaxSourceBracketDepth = 200;

// Below this depth a recursive walk does not look at the stack it has left
// (StackGuard); deeper, every level does, and a walk that would leave less
// than the guard's reserve is refused as too deeply nested.
inline constexpr int kUncheckedDepth = 16;

// Nesting of format specifications inside f-string replacement fields.
inline constexpr int kMaxFormatSpecNesting = 2;

}  // namespace zelvo::python
