// The concrete tree that the code formatter lays out: leaves (tokens with the
// text before them) under nodes named after the rules of the classic Python
// grammar (atom, power, trailer, arglist, subscript, ...), a node with one
// child being replaced by that child. The layout rules decide spacing and
// split points by these names and by the neighbours of a leaf, so the tree
// keeps exactly that shape.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/arena.h"
#include "common/result.h"
#include "python_syntax/tokens.h"

namespace zelvo::python_format {

enum class T : std::uint8_t {
  // Leaves.
  NAME,  // names and keywords
  NUMBER,
  STRING,  // str, bytes, f-string and t-string literals, each one opaque leaf
  LPAR, RPAR, LSQB, RSQB, LBRACE, RBRACE,
  COLON, COMMA, SEMI, DOT,
  PLUS, MINUS, STAR, SLASH, VBAR, AMPER, LESS, GREATER, EQUAL, PERCENT, TILDE, CIRCUMFLEX, AT,
  EQEQUAL, NOTEQUAL, LESSEQUAL, GREATEREQUAL, LEFTSHIFT, RIGHTSHIFT, DOUBLESTAR, DOUBLESLASH,
  COLONEQUAL,
  AWAIT, ASYNC,
  COMMENT,             // a comment after code on the same line
  STANDALONE_COMMENT,  // a comment on a line of its own
  // Nodes.
  FirstNode,
  atom = FirstNode, power, trailer, arglist, argument, subscriptlist, subscript, sliceop,
  factor, star_expr, term, arith_expr, shift_expr, and_expr, xor_expr, expr, comparison,
  comp_op, not_test, and_test, or_test, test, lambdef, varargslist, testlist_gexp, listmaker,
  dictsetmaker, comp_for, comp_if, old_comp_for, old_comp_if, namedexpr_test, yield_expr,
  yield_arg, testlist_star_expr, exprlist,
};

inline bool is_opening(T t) { return t == T::LPAR || t == T::LSQB || t == T::LBRACE; }
inline bool is_closing(T t) { return t == T::RPAR || t == T::RSQB || t == T::RBRACE; }
inline bool is_bracket(T t) { return is_opening(t) || is_closing(t); }
inline T closing_of(T t) { return t == T::LPAR ? T::RPAR : t == T::LSQB ? T::RSQB : T::RBRACE; }

struct Node {
  T type;
  bool is_leaf = false;
  Node* parent = nullptr;
  std::uint32_t index = 0;  // position among the parent's children
  // Nodes.
  Node** children = nullptr;
  std::uint32_t count = 0;
  // Leaves.
  std::string_view value;
  std::string_view prefix;         // the white space written before the leaf on its line
  std::string_view source_prefix;  // the source text between the previous token and this one
  int bracket_depth = 0;
  Node* opening_bracket = nullptr;
  // Memo of the layout rules: whether the subtree holds an operator node or a
  // trailer (-1 not yet known).
  std::int8_t has_operator_descendant = -1;
  bool next_to_comment = false;  // a comment comes right before or after the leaf

  Node* prev_sibling() const { return parent && index > 0 ? parent->children[index - 1] : nullptr; }
  Node* next_sibling() const {
    return parent && index + 1 < parent->count ? parent->children[index + 1] : nullptr;
  }
  Node* first_leaf() {
    Node* n = this;
    while (!n->is_leaf) {
      if (n->count == 0) return nullptr;
      n = n->children[0];
    }
    return n;
  }
  Node* last_leaf() {
    Node* n = this;
    while (!n->is_leaf) {
      if (n->count == 0) return nullptr;
      n = n->children[n->count - 1];
    }
    return n;
  }
};

// Builds the tree of the one expression statement of a module from its
// token list. The tokens must be those of a module that the Python parser
// accepted; nesting beyond the parser's limits is refused.
Result<Node*> build_statement_tree(Arena& arena, std::string_view source,
                                   const std::vector<python::Token>& tokens);

// Puts `replacement` in the place of `old` under old's parent; `old` loses its parent.
void replace_child(Node* old, Node* replacement);

// A node of `type` holding `children` (which move under it).
Node* make_node(Arena& arena, T type, Node* const* children, std::uint32_t count);
Node* make_leaf(Arena& arena, T type, std::string_view value);

}  // namespace zelvo::python_format
