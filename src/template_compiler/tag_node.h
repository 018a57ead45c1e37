// A tag node as the lowering reads it.
//
// The lowering never changes the tree it is given. Where it lowers a tag
// differently from how the tree holds it, the tag's view carries the change:
// a control-flow attribute written on a tag (`<li z-if="c">`) becomes a
// control-flow tag around the tag, which the view shows as a wrapper holding
// the view of the tag without that attribute; `<z-component is>` and
// `<z-element is>` take the name they give and lose their `is` attributes; a
// `<z-element>` that becomes a void element loses its body. Everything else
// is read from the tree, which must outlive the view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "template_ast/ast.h"

namespace zelvo::compiler {

struct TagNode {
  // The start tag in the tree (for a wrapper, that of the tag it wraps): its
  // token and its foreign parts, and its attributes unless this is a wrapper.
  const ast::HtmlStartTag* tag = nullptr;
  std::string name;         // the name the tag is lowered under
  std::uint64_t end = 0;    // end of its source range (end tag, or start tag without a body)
  bool contains_fills = false;
  bool wrapper = false;

  // Attributes: those of `tag` except the ones at the positions in `dropped`
  // (ascending), or for a wrapper only `own_attr` (if any).
  std::vector<std::size_t> dropped;
  std::unique_ptr<ast::HtmlAttr> own_attr;

  // Body: the elements of a node of the tree (with its end tag), or the one
  // tag a wrapper wraps; neither without a body.
  const ast::ElementList* body = nullptr;
  const ast::HtmlEndTag* end_tag = nullptr;
  std::unique_ptr<TagNode> wrapped;

  // Used and introduced variables: the tree's unless the view has its own.
  std::span<const ast::Token> tree_used;
  std::span<const ast::Token> tree_introduced;
  std::optional<std::vector<ast::Token>> own_used;

  // The view of a node of the tree as it stands.
  static TagNode of(const ast::Node& node);

  bool has_body() const { return body != nullptr || wrapped != nullptr; }
  std::uint64_t start() const { return tag->token.start_index; }
  std::span<const ast::Token> used() const {
    if (own_used) return *own_used;
    return tree_used;
  }
  std::span<const ast::Token> introduced() const { return tree_introduced; }

  // Calls `fn(attr, index)` for each attribute in order; `index` is its place
  // in the tree tag's list (0 for a wrapper's own attribute).
  template <class Fn>
  void for_each_attr(Fn&& fn) const {
    if (wrapper) {
      if (own_attr) fn(*own_attr, std::size_t{0});
      return;
    }
    auto next_dropped = dropped.begin();
    for (std::size_t i = 0; i < tag->attrs.size(); ++i) {
      if (next_dropped != dropped.end() && *next_dropped == i) {
        ++next_dropped;
        continue;
      }
      fn(tag->attrs[i], i);
    }
  }

  // Drops the tree attribute at `index` (not yet dropped).
  void drop(std::size_t index);
};

inline TagNode TagNode::of(const ast::Node& node) {
  TagNode view;
  ast::visit(
      [&](const auto& n) {
        view.tag = &n.start_tag;
        view.name = n.start_tag.name_text();
        view.contains_fills = n.contains_fills;
        view.tree_used = ast::used_variables_of(n);  // the tree keeps its tokens
        view.tree_introduced = n.introduced_variables();
      },
      node);
  if (const auto* with_body = ast::get_if<ast::NodeWithBody>(&node)) {
    view.body = &with_body->body.elements;
    view.end_tag = &with_body->end_tag;
    view.end = with_body->end_tag.token.end_index;
  } else {
    view.end = view.tag->token.end_index;
  }
  return view;
}

inline void TagNode::drop(std::size_t index) {
  auto at = dropped.begin();
  while (at != dropped.end() && *at < index) ++at;
  dropped.insert(at, index);
}

}  // namespace zelvo::compiler
