// Uniform access to the two kinds of tag node.
#pragma once

#include <variant>
#include <vector>

#include "template_ast/ast.h"

namespace zelvo::compiler {

struct NodeParts {
  ast::HtmlStartTag* tag;
  std::vector<ast::TemplateElement>* body;  // null for a self-closing node
  std::uint64_t end;  // end of the end tag, or of the start tag without a body
  std::vector<ast::Token>* used;
  std::vector<ast::Token>* introduced;
  bool contains_fills;
};

inline NodeParts parts_of(ast::Node& node) {
  if (auto* n = std::get_if<ast::NodeWithBody>(&node)) {
    return {&n->start_tag, &n->body.elements, n->end_tag.token.end_index, &n->used_variables,
            &n->introduced_variables, n->contains_fills};
  }
  auto& n = std::get<ast::NodeSelfClosing>(node);
  return {&n.start_tag, nullptr, n.start_tag.token.end_index, &n.used_variables,
          &n.introduced_variables, n.contains_fills};
}

inline ast::HtmlStartTag& start_tag(ast::Node& node) {
  return std::visit([](auto& n) -> ast::HtmlStartTag& { return n.start_tag; }, node);
}
inline const std::string& tag_name(const ast::Node& node) {
  return std::visit([](const auto& n) -> const std::string& { return n.start_tag.name.content; },
                    node);
}

}  // namespace zelvo::compiler
