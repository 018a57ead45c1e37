// The pieces of the lowering, shared by the files of the compiler. Every
// function reads the tree values it is given without changing them; the output
// goes into code nodes that own their texts.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/deep_call.h"
#include "template_compiler/compiler.h"
#include "template_compiler/tag_node.h"

namespace zelvo::compiler {

using lang::CodeNode;
using lang::CodeNodes;

// ---- small node builders --------------------------------------------------------

// A list of nodes moved in. (A braced list would copy every node, and with it
// whole lowered bodies.)
template <class... Nodes>
CodeNodes make_nodes(Nodes&&... nodes) {
  CodeNodes list;
  list.reserve(sizeof...(nodes));
  (list.push_back(std::forward<Nodes>(nodes)), ...);
  return list;
}

// `source`, the run-time name of the complete template text.
inline CodeNode source_node() { return CodeNode::raw("source"); }
// (start, end) of a place in the source.
CodeNode range_node(std::uint64_t start, std::uint64_t end);
// A name (variable, provider): `Quoted` when it holds nothing a quoted string
// would have to escape, a `Literal` otherwise. Either way the run-time value is
// exactly the text.
CodeNode name_node(std::string_view text);
// A tuple of names.
CodeNode names_tuple(std::vector<std::string> names);

// Appends `node` to `out`, joining it to a text node of the same kind at the end
// of `out` (adjacent `Literal`s become one, and so do adjacent `Quoted`s).
void emit(CodeNodes& out, CodeNode node);

// ---- attributes -------------------------------------------------------------------

// The NFKC forms of the tokens' texts, each once, in order of first occurrence.
std::vector<std::string> unique_normalized_names(std::span<const ast::Token> tokens);

// `ForeignNode(source, (start, end), provider, ordinal, text, may_control_body)`.
CodeNode lower_foreign_part(const ast::ForeignSourcePart& part);

// One attribute as its attribute node (StaticHtmlAttr, ExprHtmlAttr,
// TemplateHtmlAttr or ForeignHtmlAttr).
Result<CodeNode> lower_attribute(const ast::HtmlAttr& attr);

// The attribute node of `attr` under the callee `kind`, whatever its kind.
Result<CodeNode> build_attribute_node(std::string_view kind, const ast::HtmlAttr& attr);

// Lowers the attributes of `node` into `nodes`, in order; with `meta` given,
// the metadata attributes are listed there instead.
[[gnu::noinline]] Status lower_attributes(const TagNode& node, CodeNodes& nodes,
                                                 std::vector<const ast::HtmlAttr*>* meta);

// `token` cut into literal text and the foreign parts inside it, in source
// order. The parts must be ordered, must not overlap and must lie in the token.
Status lower_foreign_pieces(const ast::Token& token,
                                   std::span<const ast::ForeignSourcePart* const> parts,
                                   CodeNodes& out);

// ---- elements ------------------------------------------------------------------------

// True when some element is anything but white-space-only text.
bool has_meaningful_children(const ast::ElementList& elements);

// Appends a text literal, joined to a literal at the end of `out` as `emit`
// would join it.
[[gnu::noinline]] void emit_text(CodeNodes& out, std::string_view text);
// The text of the literal at the end of `out`, started empty when `out` ends
// with anything else; appending to it is emit_text piece by piece.
std::string& text_tail(CodeNodes& out);

// The views of the tags of one list that are alive at a time: the tag being
// lowered and those a chain looks ahead at. A view keeps its place until the
// views are cleared (the head of a chain is lowered while the chain looks
// ahead), and cleared slots are reused, so a list of any length needs views
// only for its longest chain, not for all its tags.
class TagViews {
 public:
  TagNode& push(TagNode&& node) {
    // The first block holds one view (a list at each level of a deep page
    // needs no more), the others kBlock each.
    const std::size_t block = used_ == 0 ? 0 : 1 + (used_ - 1) / kBlock;
    if (block == blocks_.size()) blocks_.push_back(std::make_unique<TagNode[]>(block == 0 ? 1 : kBlock));
    TagNode& slot = blocks_[block][used_ == 0 ? 0 : (used_ - 1) % kBlock];
    slot = std::move(node);
    ++used_;
    return slot;
  }
  // The view made first since the last clear (there must be one).
  TagNode& first() { return blocks_[0][0]; }
  void clear() { used_ = 0; }
  // Drops every view but the first.
  void keep_first() { used_ = used_ > 0 ? 1 : 0; }

 private:
  static constexpr std::size_t kBlock = 8;
  std::vector<std::unique_ptr<TagNode[]>> blocks_;
  std::size_t used_ = 0;
};

// The items of one list as the walk reads them: the elements of a tree list,
// or the one tag a wrapper wraps. A tag's view is made when the walk reaches
// the tag (or a chain looks ahead at it), so that the tree's records are read
// once, while they are still in the cache. Items are asked for in ascending
// order, so the last view made is the only one a later item can have.
struct Items {
  const ast::TemplateElement* elements = nullptr;  // null for a wrapper's body
  std::size_t count = 0;
  TagViews views;
  std::size_t last_index = 0;  // the item of `last`
  TagNode* last = nullptr;     // the last view made, or null

  // The element at `i`; null for the tag a wrapper wraps.
  const ast::TemplateElement* element(std::size_t i) const {
    return elements != nullptr ? &elements[i] : nullptr;
  }
  // Drops the views of the items before `i` (their lowering is over).
  void forget_before(std::size_t i);
};

// The view of the tag at item `i` (no earlier than any item asked for
// before), made the first time it is asked for; null for text, expressions
// and foreign parts.
Result<TagNode*> tag_at(Items& items, std::size_t i);

// The tree walk of one compile. Bodies are lowered by recursion whose frames
// live on the heap (DeepCall), so a deep template needs no more native stack
// than a flat one; the nesting is bounded by kMaxLoweringDepth.
class Lowering {
 public:
  // Lowers `elements` (one template's list, the root or a body) and appends
  // the result to `out` through `emit`.
  DeepCall<Status> lower_elements(const ast::ElementList& elements, CodeNodes& out);

  // The lists that deep bodies were built into, innermost first (see
  // lower_body_list); empty for all but deeply nested templates.
  std::vector<lang::CodeLocal> take_locals() { return std::move(locals_); }

  // Hands the finished items of `top` (the list the root is lowered into) to
  // `writer` whenever it grows long, keeping only its last item, which text
  // that follows may still join. Markup of plain elements goes into the list
  // of their parent, so a large page would otherwise exist as nodes whole.
  void stream_to(lang::CodeWriter* writer, const CodeNodes* top) {
    writer_ = writer;
    top_ = top;
  }

  // Hands items of the top list to the writer (see stream_to).
  void write_items(CodeNodes::const_iterator from, CodeNodes::const_iterator to);

  // The frames of the walk's calls are recycled: a page makes a few calls per tag.
  DeepFramePool& deep_frames() { return frames_; }

 private:
  // Lowers the items of one list (one level deeper than the list's owner).
  DeepCall<Status> lower_items(Items& items, CodeNodes& out);
  // The body of a tag: its elements, or the tag a wrapper wraps (consumed).
  DeepCall<Status> lower_body(TagNode& node, CodeNodes& out);
  // The body of a tag as the list node of a call: the list itself, or where
  // kListsPerStatement lists already enclose it, the name of a local list
  // that holds it (the body then starts a statement of its own).
  DeepCall<Result<CodeNode>> lower_body_list(TagNode& node);
  DeepCall<Status> lower_wrapped(TagNode& wrapper, CodeNodes& out);
  // The tag `node` (consumed), which stood at items[next - 1]; a chain head
  // takes its following members out of `items` and moves `next` past them.
  DeepCall<Status> lower_node(TagNode& node, Items& items, std::size_t& next, CodeNodes& out);
  // An ordinary element: its markup as text, its dynamic parts as nodes.
  DeepCall<Status> lower_element(TagNode& node, CodeNodes& out);
  // A component tag as one `ComponentNode`; `morph_kind` is "range" or "element".
  DeepCall<Status> lower_component(TagNode& node, std::string_view morph_kind, CodeNodes& out);
  // A z-if chain or z-for loop, whose head is `node`.
  DeepCall<Status> lower_chain(TagNode& node, Items& items, std::size_t& next, CodeNodes& out);
  // The members of a chain as one `IfNode` or `ForNode`.
  DeepCall<Status> lower_group(std::vector<TagNode>& members, std::string_view group,
                            std::string_view head, CodeNodes& out);
  // `<z-slot>` or `<z-fill>` as one `SlotNode` or `FillNode`.
  DeepCall<Status> lower_slot_or_fill(TagNode& node, std::string_view kind, CodeNodes& out);
  // `<z-component>` and `<z-element>`: resolved to a component or an element.
  DeepCall<Status> lower_component_tag(TagNode& node, CodeNodes& out);
  DeepCall<Status> lower_element_tag(TagNode& node, CodeNodes& out);

  // The items of the list being lowered at `depth`: one list is lowered per
  // level at a time, and the next one at that level reuses its storage.
  Items& items_at(std::size_t depth);

  // Writes all but the last item of the top list and drops them.
  [[gnu::noinline]] void flush(CodeNodes& out);
  // Writes the text of the literal that ends the top list once it is long
  // (markup of plain elements joins into one literal, which would otherwise
  // hold a large page's markup whole until the page ends).
  void write_long_text(CodeNodes& out) {
    if (out.empty()) return;
    auto* literal = std::get_if<CodeNode::Literal>(&out.back().value);
    if (literal != nullptr && literal->text.size() >= kTextPiece) write_text_piece(literal->text);
  }
  [[gnu::noinline]] void write_text_piece(std::string& text);
  static constexpr std::size_t kTextPiece = std::size_t{32} << 10;

  DeepFramePool frames_;  // first: outlives every call's frame
  std::size_t depth_ = 0;
  std::size_t lists_ = 0;  // body lists around the current one in its statement
  std::vector<lang::CodeLocal> locals_;
  std::vector<std::unique_ptr<Items>> items_;  // by depth
  lang::CodeWriter* writer_ = nullptr;
  const CodeNodes* top_ = nullptr;
  // The literal that ends the top list has text written already: the
  // writer ends it when the literal is written.
  bool text_open_ = false;
};

// How many body lists one statement of the generated source may nest. Each
// costs at most four brackets (`IfNode(source, ((range, attrs, [body], ...),),
// ...)`), and attributes and expressions add a few at the innermost level: the
// brackets of a statement stay far below the interpreters' limits (CPython's
// tokenizer refuses 200 nested brackets, and both parsers give up on deep
// nesting long before the compiler's own bound).
inline constexpr std::size_t kListsPerStatement = 12;

// ---- control flow ---------------------------------------------------------------------

// `node`, or when it is a tag (not a control-flow tag itself) with a
// control-flow attribute (z-if, z-elif, z-else, z-for, z-empty), the
// control-flow tag that wraps it.
Result<TagNode> expand_directive_attribute(TagNode node);

// The members of a chain that follow its head at item `next`: tags
// named one of `followers`, with white-space-only text between them. Moves
// them out, advances `next` past them and returns them; `trailing` receives
// the white-space texts taken after the last member.
Result<std::vector<TagNode>> gather_group_members(Items& items, std::size_t& next,
                                                  std::span<const std::string_view> followers,
                                                  std::vector<std::string>& trailing);

}  // namespace zelvo::compiler
