// The comparable form of an expression tree: the tree without source
// positions, held as its deterministic text rendering.
//
// Two expressions have equal forms exactly when they mean the same tree
// whatever their layout: positions, parentheses that only group, the
// parenthesized flags of tuples and generators, the quoting, prefixes,
// escapes and implicit concatenation of string literals (strings compare by
// value, f-strings by their merged elements), and the spelling of numbers
// (they compare by value: 0XFF equals 255, 1E3 equals 1000.0) make no
// difference. Names compare as written; everything else field by field.
//
// The rendering reads like `BinOp(Name(a), Add, Int(0x1))`; its layout is
// stable but not meant to be parsed.
#pragma once

#include <string>

#include "common/result.h"
#include "python_syntax/ast.h"

namespace zelvo::python {

class ComparableExpr {
 public:
  const std::string& text() const { return text_; }
  friend bool operator==(const ComparableExpr& a, const ComparableExpr& b) { return a.text_ == b.text_; }

 private:
  friend Result<ComparableExpr> make_comparable(const Expr& expr);
  std::string text_;
};

// Fails only for a tree deeper than kMaxWalkDepth.
Result<ComparableExpr> make_comparable(const Expr& expr);

// A debug rendering of a node: the comparable rendering with the byte range
// of every expression node appended, as in `Await(Name(x)@6..7)@0..7`.
// Fails only for a tree deeper than kMaxWalkDepth.
Result<std::string> debug_string(const Expr& expr);

// True when both trees have equal comparable forms (false when either is too deep).
bool same_expression_tree(const Expr& a, const Expr& b);

// Canonical value texts of number literals, as the comparable form writes
// them: an integer in hexadecimal ("0x0", "0xff"), a float or an imaginary
// part as the shortest text that reads back to the same double ("1e+100",
// "0.5", "inf").
std::string canonical_number(const NumberLiteral& n);

}  // namespace zelvo::python
