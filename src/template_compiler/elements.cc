// Ordinary elements: the markup as literal text, a dynamic attribute set as one
// `ElementAttrsNode`, `#z-key` as an `ElementKeyNode`, and the body in between.
#include <algorithm>

#include "template_compiler/lowering.h"
#include "template_compiler/node_parts.h"
#include "template_parser/predicates.h"

namespace zelvo::compiler {

namespace {

constexpr std::string_view kMorphIgnoreText = " data-zelvo-morph=\"ignore\"";

bool has_dynamic_key(std::string_view key) {
  if (key.size() >= 3 && key[1] == 'z' && key[2] == '-' &&
      (key[0] == '@' || key[0] == ':' || key[0] == '$')) {
    return true;
  }
  return key.size() >= 9 && parser::ascii_iequals(key.substr(0, 9), "data-zev-");
}

// One dynamic attribute makes the element's whole attribute set dynamic.
bool is_dynamic(const std::vector<ast::HtmlAttr>& attrs) {
  return std::any_of(attrs.begin(), attrs.end(), [](const ast::HtmlAttr& a) {
    return a.kind == ast::HtmlAttrKind::Expression || a.kind == ast::HtmlAttrKind::Template ||
           !a.foreign_parts.empty() || has_dynamic_key(a.key.content);
  });
}

// A start tag with foreign source between its attributes, written as it stands
// and cut around every foreign part of the tag and of its values.
[[gnu::noinline]] CompileStatus emit_foreign_start_tag(const ast::HtmlStartTag& tag,
                                                       CodeNodes& out) {
  std::vector<const ast::ForeignSourcePart*> parts;
  for (const auto& p : tag.foreign_parts) parts.push_back(&p);
  for (const auto& attr : tag.attrs) {
    for (const auto& p : attr.foreign_parts) parts.push_back(&p);
  }
  std::stable_sort(parts.begin(), parts.end(), [](const auto* a, const auto* b) {
    return a->token.start_index < b->token.start_index;
  });
  CodeNodes pieces;
  ZELVO_TRY_VOID(lower_foreign_pieces(tag.token, parts, pieces));
  for (CodeNode& piece : pieces) emit(out, std::move(piece));
  return {};
}

[[gnu::noinline]] CompileStatus emit_dynamic_attributes(const ast::HtmlStartTag& tag,
                                                        std::vector<ast::HtmlAttr>& attrs,
                                                        CodeNodes& out) {
  std::vector<ast::Token> used;
  for (const ast::HtmlAttr& attr : attrs) {
    used.insert(used.end(), attr.used_variables.begin(), attr.used_variables.end());
  }
  CodeNodes nodes;
  nodes.reserve(attrs.size());
  for (ast::HtmlAttr& attr : attrs) {
    ZELVO_TRY(CodeNode n, lower_attribute(std::move(attr)));
    nodes.push_back(std::move(n));
  }
  emit(out, CodeNode::call("ElementAttrsNode",
                           make_nodes(source_node(), range_node(tag.token.start_index, tag.token.end_index),
                            CodeNode::tuple(std::move(nodes)),
                            names_tuple(unique_normalized_names(used)))));
  return {};
}

// Static attributes as written: the key alone when the value is missing or
// empty, else the key and the value with its quotes.
[[gnu::noinline]] CompileStatus emit_static_attributes(const std::vector<ast::HtmlAttr>& attrs,
                                                       CodeNodes& out) {
  for (const ast::HtmlAttr& attr : attrs) {
    std::string text = " " + attr.key.content;
    if (attr.inner_value && !attr.inner_value->content.empty()) {
      if (!attr.value) {
        return fail(CompileError::internal("attribute '" + attr.key.content +
                                           "' has an inner value but no value"));
      }
      text += '=';
      text += attr.value->content;
    }
    emit_text(out, std::move(text));
  }
  return {};
}

[[gnu::noinline]] CompileStatus emit_metadata(std::vector<ast::HtmlAttr>& meta, CodeNodes& out) {
  for (ast::HtmlAttr& attr : meta) {
    if (attr.key.content == "#z-ignore") {
      emit_text(out, std::string(kMorphIgnoreText));
    } else if (attr.key.content == "#z-key") {
      if (!attr.inner_value || parser::is_whitespace_only(attr.inner_value->content)) {
        return fail(CompileError::value(
            "Internal error: '#z-key' reached the compiler without its expression value"));
      }
      ZELVO_TRY(CodeNode key, build_attribute_node("ExprHtmlAttr", std::move(attr)));
      emit(out, CodeNode::call("ElementKeyNode", make_nodes(std::move(key))));
    } else {
      return fail(CompileError::value("Internal error: unexpected '#z-*' attribute '" +
                                      attr.key.content +
                                      "' reached the compiler (the parser accepts only "
                                      "'#z-key' and '#z-ignore')"));
    }
  }
  return {};
}

// "<name", the attributes and what the metadata attributes produce, which
// follow the others whatever their place in the tag.
[[gnu::noinline]] CompileStatus emit_open_tag(ast::HtmlStartTag& tag, CodeNodes& out) {
  emit_text(out, "<" + tag.name.content);
  std::vector<ast::HtmlAttr> meta;
  std::vector<ast::HtmlAttr> others;
  for (ast::HtmlAttr& attr : tag.attrs) {
    (attr.kind == ast::HtmlAttrKind::Meta ? meta : others).push_back(std::move(attr));
  }
  if (!others.empty()) {
    if (is_dynamic(others)) {
      ZELVO_TRY_VOID(emit_dynamic_attributes(tag, others, out));
    } else {
      ZELVO_TRY_VOID(emit_static_attributes(others, out));
    }
  }
  return emit_metadata(meta, out);
}

[[gnu::noinline]] void emit_close_tag(const std::string& name, CodeNodes& out) {
  emit_text(out, "</" + name + ">");
}

}  // namespace

bool has_meaningful_children(const std::vector<ast::TemplateElement>& elements) {
  return std::any_of(elements.begin(), elements.end(), [](const ast::TemplateElement& e) {
    const auto* text = std::get_if<ast::Text>(&e.value);
    return text == nullptr || !parser::is_whitespace_only(text->token.content);
  });
}

CompileStatus Lowering::lower_element(ast::Node& node, CodeNodes& out) {
  ast::HtmlStartTag& tag = start_tag(node);
  auto* with_body = std::get_if<ast::NodeWithBody>(&node);

  if (!tag.foreign_parts.empty() && !parser::starts_with_z_prefix(tag.name.content)) {
    // No attribute nodes, metadata or closing tag of its own: the source is
    // copied around its foreign parts.
    ZELVO_TRY_VOID(emit_foreign_start_tag(tag, out));
    if (with_body) {
      ZELVO_TRY_VOID(lower_elements(with_body->body.elements, out));
      emit_text(out, std::move(with_body->end_tag.token.content));
    }
    return {};
  }

  ZELVO_TRY_VOID(emit_open_tag(tag, out));
  if (!with_body) {
    if (parser::is_void_element(tag.name.content)) {
      emit_text(out, "/>");
    } else {
      emit_text(out, ">");
      emit_close_tag(tag.name.content, out);
    }
    return {};
  }
  emit_text(out, ">");
  ZELVO_TRY_VOID(lower_elements(with_body->body.elements, out));
  emit_close_tag(tag.name.content, out);
  return {};
}

}  // namespace zelvo::compiler
