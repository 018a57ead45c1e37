// Component tags, slots and fills: one call node each, carrying the tag's
// place, its attribute nodes, its lowered body and the names it uses.
#include "common/ascii.h"
#include "template_compiler/lowering.h"
#include "template_parser/predicates.h"

namespace zelvo::compiler {

namespace {

// The eighth argument of a component with metadata attributes: the morph kind,
// then the key entry, then the morph entry.
[[gnu::noinline]] Result<CodeNode> morph_argument(
    const std::vector<const ast::HtmlAttr*>& meta, std::string_view morph_kind) {
  const ast::HtmlAttr* key = nullptr;
  const ast::HtmlAttr* ignore = nullptr;
  for (const ast::HtmlAttr* attr : meta) {
    // Picks the variable this attribute fills; null marks a name that components do not accept.
    const ast::HtmlAttr** slot = attr->key_text() == "#z-key"      ? &key
                                 : attr->key_text() == "#z-ignore" ? &ignore
                                                                    : nullptr;
    if (!slot) {
      return fail(Error::value("Internal error: unexpected '#z-*' attribute '" +
                                      std::string(attr->key_text()) + "' on component tag"));
    }
    // A filled variable means the same attribute came twice, which is refused rather than letting
    // the last one win.
    if (*slot) {
      return fail(Error::value("Internal error: duplicate '" + std::string(attr->key_text()) +
                                      "' metadata on component tag"));
    }
    *slot = attr;
  }
  // The order is fixed whatever the order in the tag: with both attributes present the tuple is
  // the kind, ("key", node), ("morph", "ignore").
  CodeNodes items;
  items.push_back(CodeNode::quoted(std::string(morph_kind)));
  if (key) {
    // Built directly, since lower_attribute refuses attributes of the Meta kind.
    ZELVO_TRY(CodeNode key_node, build_attribute_node("ExprHtmlAttr", *key));
    items.push_back(CodeNode::tuple(make_nodes(CodeNode::quoted("key"), std::move(key_node))));
  }
  if (ignore) {
    items.push_back(CodeNode::tuple(make_nodes(CodeNode::quoted("morph"), CodeNode::quoted("ignore"))));
  }
  return CodeNode::tuple(std::move(items));
}

// Moves the attribute nodes and the body into the call, so the caller must not use them
// afterwards.
[[gnu::noinline]] Status emit_component(const TagNode& n, std::string_view morph_kind,
                                               CodeNodes& attrs, CodeNode& body,
                                               const std::vector<const ast::HtmlAttr*>& meta,
                                               CodeNodes& out) {
  CodeNodes args;
  args.reserve(8);
  args.push_back(source_node());
  args.push_back(range_node(n.start(), n.end));
  args.push_back(CodeNode::tuple(std::move(attrs)));
  args.push_back(std::move(body));
  args.push_back(names_tuple(unique_normalized_names(n.used())));
  // Drops the "z-" prefix, so "z-Card" becomes "card". lower_component has checked the prefix,
  // which keeps substr within the name.
  args.push_back(CodeNode::literal(ascii::lower(std::string_view(n.name).substr(2))));
  args.push_back(CodeNode::boolean(n.contains_fills));
  // Without metadata the call ends at seven arguments and the morph kind is not used.
  if (!meta.empty()) {
    ZELVO_TRY(CodeNode morph, morph_argument(meta, morph_kind));
    args.push_back(std::move(morph));
  }
  emit(out, CodeNode::call("ComponentNode", std::move(args)));
  return {};
}

// Takes the same first five arguments as a component, then the names the tag introduces for its
// body.
[[gnu::noinline]] void emit_slot_or_fill(const TagNode& n, std::string_view kind,
                                         CodeNodes& attrs, CodeNode& body, CodeNodes& out) {
  CodeNodes args;
  args.reserve(6);
  args.push_back(source_node());
  args.push_back(range_node(n.start(), n.end));
  args.push_back(CodeNode::tuple(std::move(attrs)));
  args.push_back(std::move(body));
  args.push_back(names_tuple(unique_normalized_names(n.used())));
  args.push_back(names_tuple(unique_normalized_names(n.introduced())));
  emit(out, CodeNode::call(std::string(kind), std::move(args)));
}

[[gnu::noinline]] Error bad_component_name(const std::string& name) {
  return Error::value("Component node must start with 'z-' prefix: " + name);
}

}  // namespace

DeepCall<Status> Lowering::lower_component(TagNode& node, std::string_view morph_kind,
                                        CodeNodes& out) {
  // Checked before any lowering, because emit_component later cuts the prefix off unseen.
  if (!parser::starts_with_z_prefix(node.name)) co_return fail(bad_component_name(node.name));
  CodeNodes attrs;
  std::vector<const ast::HtmlAttr*> meta;
  // The metadata attributes are set aside here and return as the eighth argument.
  ZELVO_CO_TRY_VOID(lower_attributes(node, attrs, &meta));
  // A tag without a body still passes an empty list, so the later arguments keep their positions.
  CodeNode body = CodeNode::list({});
  if (node.has_body()) {
    // Awaited rather than called: nested bodies take heap frames, not thread stack.
    ZELVO_CO_TRY(body, co_await lower_body_list(node));
  }
  co_return emit_component(node, morph_kind, attrs, body, meta, out);
}

DeepCall<Status> Lowering::lower_slot_or_fill(TagNode& node, std::string_view kind, CodeNodes& out) {
  CodeNodes attrs;
  // With no list to collect them, a metadata attribute on a slot or fill fails in lower_attribute.
  ZELVO_CO_TRY_VOID(lower_attributes(node, attrs, nullptr));
  CodeNode body = CodeNode::list({});
  if (node.has_body()) {
    ZELVO_CO_TRY(body, co_await lower_body_list(node));
  }
  emit_slot_or_fill(node, kind, attrs, body, out);
  co_return {};
}

}  // namespace zelvo::compiler
