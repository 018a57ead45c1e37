// Component tags, slots and fills: one call node each, carrying the tag's
// place, its attribute nodes, its lowered body and the names it uses.
#include "template_compiler/lowering.h"
#include "template_compiler/node_parts.h"
#include "template_parser/predicates.h"

namespace zelvo::compiler {

namespace {

// The eighth argument of a component with metadata attributes: the morph kind,
// then the key entry, then the morph entry.
[[gnu::noinline]] CompileResult<CodeNode> morph_argument(std::vector<ast::HtmlAttr>& meta,
                                                         std::string_view morph_kind) {
  ast::HtmlAttr* key = nullptr;
  ast::HtmlAttr* ignore = nullptr;
  for (ast::HtmlAttr& attr : meta) {
    ast::HtmlAttr** slot = attr.key.content == "#z-key"      ? &key
                           : attr.key.content == "#z-ignore" ? &ignore
                                                             : nullptr;
    if (!slot) {
      return fail(CompileError::value("Internal error: unexpected '#z-*' attribute '" +
                                      attr.key.content + "' on component tag"));
    }
    if (*slot) {
      return fail(CompileError::value("Internal error: duplicate '" + attr.key.content +
                                      "' metadata on component tag"));
    }
    *slot = &attr;
  }
  CodeNodes items;
  items.push_back(CodeNode::quoted(std::string(morph_kind)));
  if (key) {
    ZELVO_TRY(CodeNode key_node, build_attribute_node("ExprHtmlAttr", std::move(*key)));
    items.push_back(CodeNode::tuple(make_nodes(CodeNode::quoted("key"), std::move(key_node))));
  }
  if (ignore) {
    items.push_back(CodeNode::tuple(make_nodes(CodeNode::quoted("morph"), CodeNode::quoted("ignore"))));
  }
  return CodeNode::tuple(std::move(items));
}

[[gnu::noinline]] CompileStatus emit_component(const NodeParts& n, std::string_view morph_kind,
                                               CodeNodes& attrs, CodeNodes& body,
                                               std::vector<ast::HtmlAttr>& meta, CodeNodes& out) {
  CodeNodes args;
  args.reserve(8);
  args.push_back(source_node());
  args.push_back(range_node(n.tag->token.start_index, n.end));
  args.push_back(CodeNode::tuple(std::move(attrs)));
  args.push_back(CodeNode::list(std::move(body)));
  args.push_back(names_tuple(unique_normalized_names(*n.used)));
  args.push_back(CodeNode::literal(parser::ascii_lower(std::string_view(n.tag->name.content).substr(2))));
  args.push_back(CodeNode::boolean(n.contains_fills));
  if (!meta.empty()) {
    ZELVO_TRY(CodeNode morph, morph_argument(meta, morph_kind));
    args.push_back(std::move(morph));
  }
  emit(out, CodeNode::call("ComponentNode", std::move(args)));
  return {};
}

[[gnu::noinline]] void emit_slot_or_fill(const NodeParts& n, std::string_view kind,
                                         CodeNodes& attrs, CodeNodes& body, CodeNodes& out) {
  CodeNodes args;
  args.reserve(6);
  args.push_back(source_node());
  args.push_back(range_node(n.tag->token.start_index, n.end));
  args.push_back(CodeNode::tuple(std::move(attrs)));
  args.push_back(CodeNode::list(std::move(body)));
  args.push_back(names_tuple(unique_normalized_names(*n.used)));
  args.push_back(names_tuple(unique_normalized_names(*n.introduced)));
  emit(out, CodeNode::call(std::string(kind), std::move(args)));
}

[[gnu::noinline]] CompileError bad_component_name(const std::string& name) {
  return CompileError::value("Component node must start with 'z-' prefix: " + name);
}

}  // namespace

CompileStatus Lowering::lower_component(ast::Node& node, std::string_view morph_kind,
                                        CodeNodes& out) {
  NodeParts n = parts_of(node);
  if (!parser::starts_with_z_prefix(n.tag->name.content)) {
    return fail(bad_component_name(n.tag->name.content));
  }
  CodeNodes attrs;
  std::vector<ast::HtmlAttr> meta;
  ZELVO_TRY_VOID(lower_attributes(*n.tag, attrs, &meta));
  CodeNodes body;
  if (n.body) ZELVO_TRY_VOID(lower_elements(*n.body, body));
  return emit_component(n, morph_kind, attrs, body, meta, out);
}

CompileStatus Lowering::lower_slot_or_fill(ast::Node& node, std::string_view kind,
                                           CodeNodes& out) {
  NodeParts n = parts_of(node);
  CodeNodes attrs;
  ZELVO_TRY_VOID(lower_attributes(*n.tag, attrs, nullptr));
  CodeNodes body;
  if (n.body) ZELVO_TRY_VOID(lower_elements(*n.body, body));
  emit_slot_or_fill(n, kind, attrs, body, out);
  return {};
}

}  // namespace zelvo::compiler
