// The walk over a template's elements: text, expressions and foreign parts
// directly, every tag through the lowering its name selects, and the entry
// that hands the result to a language back-end.
#include <optional>

#include "template_ast/debug_text.h"
#include "template_compiler/lowering.h"
#include "template_compiler/node_parts.h"
#include "template_parser/parser.h"
#include "template_parser/predicates.h"

namespace zelvo::compiler {

// Every nesting the parser accepts lowers, with room for control-flow
// attributes on the way.
static_assert(kMaxLoweringDepth > parser::kMaxElementDepth + 64);

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_valid_html_tag_name(std::string_view name) {
  if (name.empty() || !is_ascii_letter(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != '_') {
      return false;
    }
  }
  return true;
}

// Refuses a tag that names its target both statically and dynamically.
CompileStatus check_is_conflict(const ast::HtmlStartTag& tag) {
  const std::string& name = tag.name.content;
  bool is = false;
  bool z_is = false;
  for (const ast::HtmlAttr& attr : tag.attrs) {
    is = is || parser::is_is_attribute(name, attr.key.content);
    z_is = z_is || parser::is_z_is_attribute(name, attr.key.content);
  }
  if (is && z_is) {
    return fail(CompileError::syntax("<" + name + "> accepts either 'is' or 'z-is', not both"));
  }
  return {};
}

// The name a `<z-component>` or `<z-element>` gives statically: the first
// non-empty `is` value, unless a `z-bind` may supply attributes at run time.
std::optional<std::string> static_is_value(const ast::HtmlStartTag& tag) {
  for (const ast::HtmlAttr& attr : tag.attrs) {
    if (attr.key.content == "z-bind") return std::nullopt;
  }
  for (const ast::HtmlAttr& attr : tag.attrs) {
    if (parser::is_is_attribute(tag.name.content, attr.key.content) && attr.inner_value &&
        !attr.inner_value->content.empty()) {
      return attr.inner_value->content;
    }
  }
  return std::nullopt;
}

// `<z-component is="card">` becomes `<z-card>`.
[[gnu::noinline]] CompileStatus resolve_component_tag(ast::HtmlStartTag& tag) {
  ZELVO_TRY_VOID(check_is_conflict(tag));
  if (std::optional<std::string> name = static_is_value(tag)) {
    tag.name.content = "z-" + *name;
    std::erase_if(tag.attrs, [](const ast::HtmlAttr& a) { return a.key.content == "is"; });
  }
  return {};
}

// `<z-element is="div">` becomes `<div>`, a void element without children
// self-closing; `runtime` is set when the tag is only known at run time.
[[gnu::noinline]] CompileStatus resolve_element_tag(ast::Node& node, bool& runtime) {
  ast::HtmlStartTag& tag = start_tag(node);
  ZELVO_TRY_VOID(check_is_conflict(tag));
  std::optional<std::string> name;
  if (!parts_of(node).contains_fills) name = static_is_value(tag);
  runtime = !name;
  if (runtime) return {};
  if (!is_valid_html_tag_name(*name)) {
    std::string shown;
    ast::write_debug(shown, std::string_view(*name));
    return fail(CompileError::syntax("<z-element>: " + shown + " is not a valid HTML tag name"));
  }
  tag.name.content = *name;
  std::erase_if(tag.attrs,
                [](const ast::HtmlAttr& a) { return parser::ascii_iequals(a.key.content, "is"); });

  auto* with_body = std::get_if<ast::NodeWithBody>(&node);
  if (with_body && parser::is_void_element(*name)) {
    if (has_meaningful_children(with_body->body.elements)) {
      return fail(CompileError::syntax("<z-element>: void element '" + *name +
                                       "' cannot have children"));
    }
    ast::NodeSelfClosing self_closing{std::move(with_body->start_tag),
                                      std::move(with_body->used_variables),
                                      std::move(with_body->introduced_variables),
                                      std::move(with_body->comments), false};
    node = std::move(self_closing);
  }
  return {};
}

// `<z-raw>` yields its text and foreign parts as they stand.
[[gnu::noinline]] CompileStatus lower_raw(ast::Node& node, CodeNodes& out) {
  auto* with_body = std::get_if<ast::NodeWithBody>(&node);
  if (!with_body) return {};
  for (ast::TemplateElement& e : with_body->body.elements) {
    if (auto* text = std::get_if<ast::Text>(&e.value)) {
      emit_text(out, std::move(text->token.content));
    } else if (auto* part = std::get_if<ast::ForeignSourcePart>(&e.value)) {
      emit(out, lower_foreign_part(std::move(*part)));
    } else {
      return fail(
          CompileError::value("Internal error: parsed Zelvo syntax reached a <z-raw> body"));
    }
  }
  return {};
}

// Text, an expression or a foreign part.
[[gnu::noinline]] void lower_leaf(ast::TemplateElement& element, CodeNodes& out) {
  if (auto* text = std::get_if<ast::Text>(&element.value)) {
    emit_text(out, std::move(text->token.content));
  } else if (auto* expr = std::get_if<ast::Expr>(&element.value)) {
    CodeNodes used;
    used.reserve(expr->used_variables.size());
    for (ast::Token& t : expr->used_variables) used.push_back(name_node(std::move(t.content)));
    emit(out, CodeNode::call("ExprNode", make_nodes(source_node(),
                                          range_node(expr->token.start_index, expr->token.end_index),
                                          CodeNode::literal(std::move(expr->value.content)),
                                          CodeNode::tuple(std::move(used)))));
  } else if (auto* part = std::get_if<ast::ForeignSourcePart>(&element.value)) {
    emit(out, lower_foreign_part(std::move(*part)));
  }
}

[[gnu::noinline]] CompileError too_deep() {
  return CompileError::value("template nesting is deeper than " +
                             std::to_string(kMaxLoweringDepth) + " levels");
}

class DepthScope {
 public:
  explicit DepthScope(std::size_t& depth) : depth_(depth) { ++depth_; }
  ~DepthScope() { --depth_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  std::size_t& depth_;
};

}  // namespace

Error CompileError::to_error() const {
  std::string text = "Compile error: " + message;
  switch (kind) {
    case Kind::Syntax: return Error::syntax(std::move(text));
    case Kind::Internal: return Error::internal(std::move(text));
    case Kind::Value: break;
  }
  return Error::value(std::move(text));
}

CompileStatus Lowering::lower_elements(std::vector<ast::TemplateElement>& elements,
                                       CodeNodes& out) {
  DepthScope scope(depth_);
  if (depth_ > kMaxLoweringDepth) return fail(too_deep());
  ZELVO_TRY_VOID(expand_directive_attributes(elements));
  for (std::size_t i = 0; i < elements.size();) {
    ast::TemplateElement& element = elements[i++];
    if (auto* node = ast::node_of(element)) {
      ZELVO_TRY_VOID(lower_node(*node, elements, i, out));
    } else {
      lower_leaf(element, out);
    }
  }
  return {};
}

CompileStatus Lowering::lower_node(ast::Node& node, std::vector<ast::TemplateElement>& elements,
                                   std::size_t& next, CodeNodes& out) {
  const std::string& name = tag_name(node);
  if (name == "z-if" || name == "z-for") return lower_chain(node, elements, next, out);
  if (name == "z-raw") return lower_raw(node, out);
  if (name == "z-slot") return lower_slot_or_fill(node, "SlotNode", out);
  if (name == "z-fill") return lower_slot_or_fill(node, "FillNode", out);
  if (parser::is_component_builtin_tag(name)) return lower_component_tag(node, out);
  if (parser::is_element_tag(name)) return lower_element_tag(node, out);
  if (parser::starts_with_z_prefix(name)) return lower_component(node, "range", out);
  return lower_element(node, out);
}

CompileStatus Lowering::lower_component_tag(ast::Node& node, CodeNodes& out) {
  ZELVO_TRY_VOID(resolve_component_tag(start_tag(node)));
  return lower_component(node, "range", out);
}

CompileStatus Lowering::lower_element_tag(ast::Node& node, CodeNodes& out) {
  bool runtime = false;
  ZELVO_TRY_VOID(resolve_element_tag(node, runtime));
  if (runtime) return lower_component(node, "element", out);
  return lower_element(node, out);
}

CompileResult<CodeNodes> compile_template_core(ast::Template tmpl) {
  Lowering lowering;
  CodeNodes out;
  ZELVO_TRY_VOID(lowering.lower_elements(tmpl.elements, out));
  return out;
}

CompileResult<std::string> compile_template(ast::Template tmpl, lang::HostLanguage language) {
  ZELVO_TRY(CodeNodes nodes, compile_template_core(std::move(tmpl)));
  auto source = lang::language_backend(language).generate_code(std::move(nodes));
  if (!source.ok()) return fail(CompileError::value(std::move(source).error()));
  return std::move(source).value();
}

}  // namespace zelvo::compiler
