// Control-flow attributes: `<li z-for="x in xs">` is lowered as
// `<z-for each="x in xs"><li></li></z-for>`. The wrapper covers exactly the
// tag's source range, so both spellings compile alike.
#include <algorithm>
#include <memory>
#include <optional>

#include "template_compiler/lowering.h"
#include "template_parser/predicates.h"
#include "template_parser/tag_tables.h"

namespace zelvo::compiler {

namespace {

bool is_if_family(std::string_view key) {
  return key == "z-if" || key == "z-elif" || key == "z-else";
}
bool is_for_family(std::string_view key) { return key == "z-for" || key == "z-empty"; }

// The attribute that becomes the wrapper: the first of the if family, else the
// first of the for family (its place in the tree tag's list); none without one.
std::optional<std::size_t> directive_index(const TagNode& node) {
  std::optional<std::size_t> if_family, for_family;
  node.for_each_attr([&](const ast::HtmlAttr& attr, std::size_t i) {
    if (!if_family && is_if_family(attr.key_text())) if_family = i;
    if (!for_family && is_for_family(attr.key_text())) for_family = i;
  });
  return if_family ? if_family : for_family;
}

// The one attribute name the control-flow tag `directive` takes ("" for none).
Result<std::string_view> wrapper_attribute_name(std::string_view directive) {
  const ast::TagRules* rules = parser::builtin_tag_rules(directive);
  std::string prefix = "Unexpected TagRules for control flow tag '" + std::string(directive) + "': ";
  if (!rules) return fail(Error::value(prefix + "not found in rules"));
  if (!rules->allowed_attrs) return fail(Error::value(prefix + "allows any attributes"));
  const auto& groups = *rules->allowed_attrs;
  if (groups.size() > 1 || (groups.size() == 1 && groups[0].size() > 1)) {
    return fail(Error::value(prefix +
                                    "tag allows multiple attributes, expected at most one"));
  }
  if (groups.empty() || groups[0].empty()) return std::string_view();
  return std::string_view(groups[0][0]);
}

// The wrapper made of the attribute at `index`: it covers the tag's source
// range, takes the attribute (under the name its tag gives it) and its used
// names from the tag, and for a loop the tag's introduced names.
[[gnu::noinline]] Result<TagNode> wrap(TagNode node, std::size_t index) {
  const ast::HtmlAttr& attr = node.tag->attrs[index];
  std::string_view directive = attr.key_text();
  ZELVO_TRY(std::string_view attribute_name, wrapper_attribute_name(directive));

  std::vector<ast::Token> used;
  used.reserve(node.used().size());
  for (const ast::Token& t : node.used()) {
    if (std::find(attr.used_variables.begin(), attr.used_variables.end(), t) ==
        attr.used_variables.end()) {
      used.push_back(t);
    }
  }

  TagNode wrapper;
  wrapper.tag = node.tag;
  wrapper.name = directive;
  wrapper.end = node.end;
  wrapper.wrapper = true;
  wrapper.own_used = used;
  if (directive == "z-for") {
    wrapper.tree_introduced = node.tree_introduced;
    node.tree_introduced = {};
  }
  if (!attribute_name.empty()) {
    wrapper.own_used->insert(wrapper.own_used->end(), attr.used_variables.begin(),
                             attr.used_variables.end());
    wrapper.own_attr = std::make_unique<ast::HtmlAttr>(attr);
    ast::HtmlAttr& renamed = *wrapper.own_attr;
    ast::Token key = renamed.key();
    key.content = attribute_name;  // a name of the built-in rules, which live as long as the process
    key.end_index = key.start_index + attribute_name.size();
    renamed.set_key(key);
  }
  node.own_used = std::move(used);
  node.drop(index);
  wrapper.wrapped = std::make_unique<TagNode>(std::move(node));
  return wrapper;
}

}  // namespace

Result<TagNode> expand_directive_attribute(TagNode node) {
  if (parser::is_control_flow_tag(node.name)) return node;
  std::optional<std::size_t> index = directive_index(node);
  if (!index) return node;
  return wrap(std::move(node), *index);
}

}  // namespace zelvo::compiler
