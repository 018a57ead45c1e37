/*
 * Turns node kinds and operators into text through switches expanded from the lists in ast.h, so a
 * new entry there needs no edit here.
 */
#include "js_syntax/ast.h"

namespace zelvo::js {

std::string_view node_kind_name(NodeKind kind) {
  switch (kind) {
#define ZELVO_JS_KIND_NAME(Kind) \
  case NodeKind::Kind:           \
    return #Kind;
    ZELVO_JS_NODE_KINDS(ZELVO_JS_KIND_NAME)
#undef ZELVO_JS_KIND_NAME
  }
  return "?";
}

// The text does not identify the operator: Minus and Sub both give "-".
std::string_view op_text(Op op) {
  switch (op) {
#define ZELVO_JS_OP_TEXT(Name, Text) \
  case Op::Name:                     \
    return Text;
    ZELVO_JS_OPERATORS(ZELVO_JS_OP_TEXT)
#undef ZELVO_JS_OP_TEXT
  }
  return "?";
}

}  // namespace zelvo::js
