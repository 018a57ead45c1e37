// Ordinary elements: the markup as literal text, a dynamic attribute set as one
// `ElementAttrsNode`, `#z-key` as an `ElementKeyNode`, and the body in between.
#include <algorithm>

#include "common/ascii.h"
#include "template_compiler/lowering.h"
#include "template_parser/predicates.h"

namespace zelvo::compiler {

namespace {

constexpr std::string_view kMorphIgnoreText = " data-zelvo-morph=\"ignore\"";

bool has_dynamic_key(std::string_view key) {
  if (key.size() >= 3 && key[1] == 'z' && key[2] == '-' &&
      (key[0] == '@' || key[0] == ':' || key[0] == '$')) {
    return true;
  }
  return key.size() >= 9 && ascii::iequals(key.substr(0, 9), "data-zev-");
}

bool is_dynamic(const ast::HtmlAttr& a) {
  return a.kind == ast::HtmlAttrKind::Expression || a.kind == ast::HtmlAttrKind::Template ||
         !a.foreign_parts().empty() || has_dynamic_key(a.key_text());
}

bool is_meta(const ast::HtmlAttr& a) { return a.kind == ast::HtmlAttrKind::Meta; }

// A start tag with foreign source between its attributes, written as it stands
// and cut around every foreign part of the tag and of its values.
[[gnu::noinline]] Status emit_foreign_start_tag(const TagNode& node, CodeNodes& out) {
  const ast::HtmlStartTag& tag = *node.tag;
  std::vector<const ast::ForeignSourcePart*> parts;
  for (const auto& p : tag.foreign_parts()) parts.push_back(&p);
  node.for_each_attr([&](const ast::HtmlAttr& attr, std::size_t) {
    for (const auto& p : attr.foreign_parts()) parts.push_back(&p);
  });
  std::stable_sort(parts.begin(), parts.end(), [](const auto* a, const auto* b) {
    return a->token.start_index < b->token.start_index;
  });
  CodeNodes pieces;
  ZELVO_TRY_VOID(lower_foreign_pieces(tag.token, parts, pieces));
  for (CodeNode& piece : pieces) emit(out, std::move(piece));
  return {};
}

// The attributes other than the metadata ones as one `ElementAttrsNode`.
[[gnu::noinline]] Status emit_dynamic_attributes(const TagNode& node, CodeNodes& out) {
  std::vector<ast::Token> used;
  CodeNodes nodes;
  nodes.reserve(node.tag->attrs.size());
  Status status;
  node.for_each_attr([&](const ast::HtmlAttr& attr, std::size_t) {
    if (is_meta(attr)) return;
    used.insert(used.end(), attr.used_variables.begin(), attr.used_variables.end());
  });
  node.for_each_attr([&](const ast::HtmlAttr& attr, std::size_t) {
    if (is_meta(attr) || !status.ok()) return;
    Result<CodeNode> n = lower_attribute(attr);
    if (!n.ok()) {
      status = n.take_failure();
      return;
    }
    nodes.push_back(std::move(n).value());
  });
  ZELVO_TRY_VOID(std::move(status));
  emit(out, CodeNode::call("ElementAttrsNode",
                           make_nodes(source_node(), range_node(node.start(), node.tag->token.end_index),
                            CodeNode::tuple(std::move(nodes)),
                            names_tuple(unique_normalized_names(used)))));
  return {};
}

// Static attributes (other than the metadata ones) as written: the key alone
// when the value is missing or empty, else the key and the value with its quotes.
[[gnu::noinline]] Status emit_static_attributes(const TagNode& node, CodeNodes& out) {
  Status status;
  node.for_each_attr([&](const ast::HtmlAttr& attr, std::size_t) {
    if (is_meta(attr) || !status.ok()) return;
    const bool with_value = attr.inner_value() && !attr.inner_value()->content.empty();
    if (with_value && !attr.value) {
      status = fail(Error::internal("attribute '" + std::string(attr.key_text()) +
                                           "' has an inner value but no value"));
      return;
    }
    std::string& text = text_tail(out);
    text += ' ';
    text += attr.key_text();
    if (with_value) {
      text += '=';
      text += attr.value->content;
    }
  });
  return status;
}

// What the metadata attributes produce, in order.
[[gnu::noinline]] Status emit_metadata(const TagNode& node, CodeNodes& out) {
  Status status;
  node.for_each_attr([&](const ast::HtmlAttr& attr, std::size_t) {
    if (!is_meta(attr) || !status.ok()) return;
    if (attr.key_text() == "#z-ignore") {
      emit_text(out, kMorphIgnoreText);
    } else if (attr.key_text() == "#z-key") {
      if (!attr.inner_value() || parser::is_whitespace_only(attr.inner_value()->content)) {
        status = fail(Error::value(
            "Internal error: '#z-key' reached the compiler without its expression value"));
        return;
      }
      Result<CodeNode> key = build_attribute_node("ExprHtmlAttr", attr);
      if (!key.ok()) {
        status = key.take_failure();
        return;
      }
      emit(out, CodeNode::call("ElementKeyNode", make_nodes(std::move(key).value())));
    } else {
      status = fail(Error::value("Internal error: unexpected '#z-*' attribute '" +
                                        std::string(attr.key_text()) +
                                        "' reached the compiler (the parser accepts only "
                                        "'#z-key' and '#z-ignore')"));
    }
  });
  return status;
}

// "<name", the attributes and what the metadata attributes produce, which
// follow the others whatever their place in the tag.
[[gnu::noinline]] Status emit_open_tag(const TagNode& node, CodeNodes& out) {
  std::string& text = text_tail(out);
  text += '<';
  text += node.name;
  bool others = false, dynamic = false;
  node.for_each_attr([&](const ast::HtmlAttr& attr, std::size_t) {
    if (is_meta(attr)) return;
    others = true;
    dynamic = dynamic || is_dynamic(attr);
  });
  if (others) {
    if (dynamic) {
      ZELVO_TRY_VOID(emit_dynamic_attributes(node, out));
    } else {
      ZELVO_TRY_VOID(emit_static_attributes(node, out));
    }
  }
  return emit_metadata(node, out);
}

[[gnu::noinline]] void emit_close_tag(const std::string& name, CodeNodes& out) {
  std::string& text = text_tail(out);
  text += "</";
  text += name;
  text += '>';
}

}  // namespace

bool has_meaningful_children(const ast::ElementList& elements) {
  return std::any_of(elements.begin(), elements.end(), [](const ast::TemplateElement& e) {
    const auto* text = ast::payload<ast::Text>(e);
    return text == nullptr || !parser::is_whitespace_only(text->token.content);
  });
}

DeepCall<Status> Lowering::lower_element(TagNode& node, CodeNodes& out) {
  if (!node.tag->foreign_parts().empty() && !parser::starts_with_z_prefix(node.name)) {
    // No attribute nodes, metadata or closing tag of its own: the source is
    // copied around its foreign parts.
    ZELVO_CO_TRY_VOID(emit_foreign_start_tag(node, out));
    if (node.has_body()) {
      ZELVO_CO_TRY_VOID(co_await lower_body(node, out));
      emit_text(out, node.end_tag->token.content);
    }
    co_return {};
  }

  ZELVO_CO_TRY_VOID(emit_open_tag(node, out));
  if (!node.has_body()) {
    if (parser::is_void_element(node.name)) {
      emit_text(out, "/>");
    } else {
      emit_text(out, ">");
      emit_close_tag(node.name, out);
    }
    co_return {};
  }
  emit_text(out, ">");
  ZELVO_CO_TRY_VOID(co_await lower_body(node, out));
  emit_close_tag(node.name, out);
  co_return {};
}

}  // namespace zelvo::compiler
