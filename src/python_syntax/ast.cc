/*
 * Maps the enumerators of the expression tree to fixed text through switches and two-way tests,
 * with no state and no allocation. The views point at string literals, so they stay valid after
 * the arena that holds a tree is gone.
 */
#include "python_syntax/ast.h"

namespace zelvo::python {

// The names are those of the enumerators, not of the node structs: a NamedExpr node gives "Named"
// and an IfExp node gives "If".
std::string_view expr_kind_name(ExprKind kind) {
  switch (kind) {
// `#Kind` turns the enumerator into its own spelling, so X(Named) becomes `case ExprKind::Named:
// return "Named";`. A kind added to the list in the header gets its name here without an edit.
#define ZELVO_PYTHON_EXPR_KIND_NAME(Kind) \
  case ExprKind::Kind:                     \
    return #Kind;
    ZELVO_PYTHON_EXPR_KINDS(ZELVO_PYTHON_EXPR_KIND_NAME)
#undef ZELVO_PYTHON_EXPR_KIND_NAME
  }
  // Reached only by a value outside the enumeration, such as a bad cast.
  return "Unknown";
}

// The switch has no default, so a compiler that checks switches over enumerations can report an
// operator added without a text.
std::string_view operator_text(Operator op) {
  switch (op) {
    case Operator::Add: return "+";
    case Operator::Sub: return "-";
    case Operator::Mult: return "*";
    case Operator::MatMult: return "@";
    case Operator::Div: return "/";
    case Operator::Mod: return "%";
    case Operator::Pow: return "**";
    case Operator::LShift: return "<<";
    case Operator::RShift: return ">>";
    case Operator::BitOr: return "|";
    case Operator::BitXor: return "^";
    case Operator::BitAnd: return "&";
    case Operator::FloorDiv: return "//";
  }
  return "?";
}

std::string_view operator_name(Operator op) {
  switch (op) {
    case Operator::Add: return "Add";
    case Operator::Sub: return "Sub";
    case Operator::Mult: return "Mult";
    case Operator::MatMult: return "MatMult";
    case Operator::Div: return "Div";
    case Operator::Mod: return "Mod";
    case Operator::Pow: return "Pow";
    case Operator::LShift: return "LShift";
    case Operator::RShift: return "RShift";
    case Operator::BitOr: return "BitOr";
    case Operator::BitXor: return "BitXor";
    case Operator::BitAnd: return "BitAnd";
    case Operator::FloorDiv: return "FloorDiv";
  }
  return "?";
}

// "+" and "-" are also binary operator texts, so the text alone does not identify the operator;
// operator_name keeps them apart as UAdd and Add.
std::string_view operator_text(UnaryOperator op) {
  switch (op) {
    case UnaryOperator::Invert: return "~";
    // No space follows the word, so code that joins it to an operand such as `x` must add one or
    // get `notx`.
    case UnaryOperator::Not: return "not";
    case UnaryOperator::UAdd: return "+";
    case UnaryOperator::USub: return "-";
  }
  return "?";
}

std::string_view operator_name(UnaryOperator op) {
  switch (op) {
    case UnaryOperator::Invert: return "Invert";
    case UnaryOperator::Not: return "Not";
    case UnaryOperator::UAdd: return "UAdd";
    case UnaryOperator::USub: return "USub";
  }
  return "?";
}

// A two-way test: a third enumerator would silently read as "or".
std::string_view operator_text(BoolOperator op) { return op == BoolOperator::And ? "and" : "or"; }
std::string_view operator_name(BoolOperator op) { return op == BoolOperator::And ? "And" : "Or"; }

std::string_view operator_text(CmpOp op) {
  switch (op) {
    case CmpOp::Eq: return "==";
    case CmpOp::NotEq: return "!=";
    case CmpOp::Lt: return "<";
    case CmpOp::LtE: return "<=";
    case CmpOp::Gt: return ">";
    case CmpOp::GtE: return ">=";
    case CmpOp::Is: return "is";
    // One operator of two words, with a single space whatever the source had between them.
    case CmpOp::IsNot: return "is not";
    case CmpOp::In: return "in";
    case CmpOp::NotIn: return "not in";
  }
  return "?";
}

std::string_view operator_name(CmpOp op) {
  switch (op) {
    case CmpOp::Eq: return "Eq";
    case CmpOp::NotEq: return "NotEq";
    case CmpOp::Lt: return "Lt";
    case CmpOp::LtE: return "LtE";
    case CmpOp::Gt: return "Gt";
    case CmpOp::GtE: return "GtE";
    case CmpOp::Is: return "Is";
    case CmpOp::IsNot: return "IsNot";
    case CmpOp::In: return "In";
    case CmpOp::NotIn: return "NotIn";
  }
  return "?";
}

std::string_view context_name(ExprContext ctx) {
  switch (ctx) {
    case ExprContext::Load: return "Load";
    case ExprContext::Store: return "Store";
    case ExprContext::Del: return "Del";
  }
  // The fallback equals the default of Expr::ctx, so an out-of-range value reads as an ordinary
  // load.
  return "Load";
}

}  // namespace zelvo::python
