// Control-flow attributes: `<li z-for="x in xs">` is lowered as
// `<z-for each="x in xs"><li></li></z-for>`. The wrapper covers exactly the
// tag's source range, so both spellings compile alike.
#include <algorithm>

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
// first of the for family; attrs.size() when there is none.
std::size_t directive_index(const std::vector<ast::HtmlAttr>& attrs) {
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    if (is_if_family(attrs[i].key.content)) return i;
  }
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    if (is_for_family(attrs[i].key.content)) return i;
  }
  return attrs.size();
}

// The one attribute name the control-flow tag `directive` takes ("" for none).
CompileResult<std::string_view> wrapper_attribute_name(const std::string& directive) {
  const ast::TagRules* rules = parser::builtin_tag_rules(directive);
  std::string prefix = "Unexpected TagRules for control flow tag '" + directive + "': ";
  if (!rules) return fail(CompileError::value(prefix + "not found in rules"));
  if (!rules->allowed_attrs) return fail(CompileError::value(prefix + "allows any attributes"));
  const auto& groups = *rules->allowed_attrs;
  if (groups.size() > 1 || (groups.size() == 1 && groups[0].size() > 1)) {
    return fail(CompileError::value(prefix +
                                    "tag allows multiple attributes, expected at most one"));
  }
  if (groups.empty() || groups[0].empty()) return std::string_view();
  return std::string_view(groups[0][0]);
}

[[gnu::noinline]] CompileResult<ast::NodeWithBody> wrap(ast::Node node) {
  ast::HtmlStartTag& tag = std::visit([](auto& n) -> ast::HtmlStartTag& { return n.start_tag; },
                                      node);
  std::vector<ast::Token>& used = std::visit(
      [](auto& n) -> std::vector<ast::Token>& { return n.used_variables; }, node);
  std::vector<ast::Token>& introduced = std::visit(
      [](auto& n) -> std::vector<ast::Token>& { return n.introduced_variables; }, node);
  auto* with_body = std::get_if<ast::NodeWithBody>(&node);

  std::size_t index = directive_index(tag.attrs);
  ast::HtmlAttr attr = std::move(tag.attrs[index]);
  tag.attrs.erase(tag.attrs.begin() + static_cast<std::ptrdiff_t>(index));
  std::string directive = attr.key.content;

  std::erase_if(used, [&](const ast::Token& t) {
    return std::find(attr.used_variables.begin(), attr.used_variables.end(), t) !=
           attr.used_variables.end();
  });

  ast::NodeWithBody wrapper;
  if (directive == "z-for") wrapper.introduced_variables = std::exchange(introduced, {});

  ZELVO_TRY(std::string_view attribute_name, wrapper_attribute_name(directive));

  wrapper.start_tag.token = tag.token;
  wrapper.start_tag.name = tag.token;
  wrapper.start_tag.name.content = directive;
  wrapper.start_tag.is_self_closing = false;

  const ast::Token& last = with_body ? with_body->end_tag.token : tag.token;
  wrapper.end_tag.token = ast::Token{"</" + directive + ">", last.start_index, last.end_index,
                                     last.line_col};
  wrapper.end_tag.name = ast::Token{directive, last.start_index, last.end_index, last.line_col};

  if (with_body) wrapper.body.slots = with_body->body.slots;
  wrapper.used_variables = used;
  if (!attribute_name.empty()) {
    wrapper.used_variables.insert(wrapper.used_variables.end(), attr.used_variables.begin(),
                                  attr.used_variables.end());
    attr.key.content = std::string(attribute_name);
    attr.key.end_index = attr.key.start_index + attribute_name.size();
    wrapper.start_tag.attrs.push_back(std::move(attr));
  }
  wrapper.contains_fills = false;
  wrapper.body.elements.push_back(ast::TemplateElement{std::move(node)});
  return wrapper;
}

}  // namespace

CompileStatus expand_directive_attributes(std::vector<ast::TemplateElement>& elements) {
  for (ast::TemplateElement& element : elements) {
    auto* node = ast::node_of(element);
    if (!node) continue;
    const ast::HtmlStartTag& tag =
        std::visit([](const auto& n) -> const ast::HtmlStartTag& { return n.start_tag; }, *node);
    if (parser::is_control_flow_tag(tag.name.content)) continue;
    if (directive_index(tag.attrs) == tag.attrs.size()) continue;
    ZELVO_TRY(ast::NodeWithBody wrapper, wrap(std::move(*node)));
    element.value = ast::Node{std::move(wrapper)};
  }
  return {};
}

}  // namespace zelvo::compiler
