// The pieces of the tree builder, shared by its source files: the element walk,
// the tag and attribute builders, the binding step of start tags, the
// expression parse step and the structural validation of finished nodes.
//
// Every builder places its tokens and messages in the root source through the
// parse context; the first error ends the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "template_ast/ast.h"
#include "template_grammar/match.h"
#include "template_grammar/parse_error.h"
#include "template_grammar/parser_context.h"
#include "template_parser/token_store.h"

namespace zelvo::parser {
class ParseMemory;
}

namespace zelvo::parser::detail {

using grammar::GrammarMatch;
using grammar::ParseResult;
using grammar::ParserContext;
using grammar::ParseStatus;

// ---- element walk (tree_builder.cc)

// Builds the template of `input`, the text that `context` places in the root
// source. `depth` counts the elements open around it (for a template nested in
// an attribute value) toward the nesting limit. Its nodes and expressions are
// placed in `records` when given (which must outlive them), else on the heap;
// `scratch`, when given, holds the walk's first lists of each level, and
// `lists` the walk's own lists (else the heap).
ParseResult<ast::Template> build_element_tree(std::string_view input, const ParserContext& context,
                                              std::size_t depth, Arena* records = nullptr,
                                              Arena* scratch = nullptr,
                                              std::pmr::memory_resource* lists = nullptr);

// The tree of a whole parse: the template of `input` whose records lie in an
// arena that the tree owns, with the root source (see ast::TreeStorage); the
// arena's blocks come from `memory` when given.
ParseResult<ast::Template> build_tree(std::string_view input, const ParserContext& context,
                                      const ParseMemory* memory = nullptr);

// The template in the content of `value` (an attribute value), in a context
// placed at the value.
ParseResult<ast::Template> parse_nested_template(const ast::Token& value,
                                                 const ParserContext& context, std::size_t depth);

// Appends `from` to `to` (copies).
void append_copies(std::vector<ast::Token>& to, std::span<const ast::Token> from);
void append_copies(ArenaList<ast::Comment>& to, std::span<const ast::Comment> from);

// ---- tags and attributes (tags.cc)

// Notes in `context` a token that a record keeps whole on the heap, not in
// place inside the token it lies in (see ast::InnerToken).
inline void note_kept_whole(const ast::InnerToken& t, const ParserContext& context) {
  if (t.own() != nullptr) [[unlikely]] context.records_outside_arena = true;
}

// The slots declared by templates nested in a tag's attribute values, on
// their way to the template that holds the tag (almost always none).
using SlotList = ArenaList<ast::StaticNamedSlot>;

// Where a start or self-closing tag is built: its record, the variables it
// introduces for its body, and the slots declared by templates nested in its
// attribute values (carried up to the template that holds the tag).
struct StartTagOut {
  ast::HtmlStartTag& tag;
  ArenaList<ast::Token>& introduced;
  SlotList& slots;
  Arena* records = nullptr;  // where the tag's lists go (null: the heap)
};

ParseStatus build_start_tag(GrammarMatch match, const ParserContext& context, std::size_t depth,
                            bool self_closing, StartTagOut out);
// The text of the match that build_start_tag reads as the name of `match` (a
// start tag), before the tag is built, or empty when there is none: what
// the tag's name will almost always read (its text may differ where
// foreign spans are masked).
std::string_view start_tag_name_ahead(GrammarMatch match);
// The end tag's comments are placed in `records` when given.
ParseStatus build_end_tag(GrammarMatch match, const ParserContext& context, ast::HtmlEndTag& tag,
                          Arena* records);

// The used variables and comments of a node from its parts: a node with a
// body gathers those of its body, end tag, attributes and start tag; a
// self-closing tag those of its attributes (and its start tag's comments); a
// void element those of its attributes and its start tag's comments only.
// The used variables go to the end of `store` (see token_store.h); the
// node's extras and lists are made in `records` when given.
void gather_node_with_body(ast::NodeWithBody& node, TokenStore& store, Arena* records);
void gather_self_closing(ast::NodeSelfClosing& node, TokenStore& store, Arena* records);
void gather_void_element(ast::NodeSelfClosing& node, TokenStore& store, Arena* records);

// ---- bindings and expressions (bindings.cc)

// Parses `expression`, the value of `attr`, with the context's language: the
// names it uses become the attribute's used variables, moved into the root and
// copied straight from the language's answer into `records` when given (else
// onto the heap). Returns the expression's comments, moved into the root. A
// failure is placed at the expression token and leaves `attr` as it was.
ParseResult<std::vector<ast::Comment>> set_attribute_expression(ast::HtmlAttr& attr,
                                                                const ast::Token& expression,
                                                                const ParserContext& context,
                                                                Arena* records);

// A template expression whose used variables are a list at the end of `store`.
ParseResult<ast::Expr> build_template_expression(GrammarMatch match, const ParserContext& context,
                                                 TokenStore& store);

// The shape of a `<z-fill>` data binding's text: one name, or the items of a
// destructuring, its names placed relative to the text. A field's target is
// its source when it has no "as"; a rest's name is its source; an item the
// grammar matched without a name is skipped (it still counts as an item).
struct DataBindingItem {
  enum class Kind : std::uint8_t { skipped, field, rest };
  Kind kind = Kind::skipped;
  ast::Token source, target;
  friend bool operator==(const DataBindingItem&, const DataBindingItem&) = default;
};
struct DataBindingShape {
  enum class Form : std::uint8_t { none, identifier, destructure };
  Form form = Form::none;
  std::vector<DataBindingItem> items;  // the one name of an identifier too
  friend bool operator==(const DataBindingShape&, const DataBindingShape&) = default;
};
// The shape by the grammar; nothing when the text is no data binding.
std::optional<DataBindingShape> data_binding_shape(std::string_view text);
// The shape of a text of ASCII names, punctuation and whitespace, read
// without the grammar; nothing for any other text (which takes the grammar:
// every refusal comes from there). Where it answers, it answers as the grammar.
std::optional<DataBindingShape> plain_data_binding_shape(std::string_view text);

// The variables a start tag introduces for its body; parses the loop clauses,
// the `cond` of z-if/z-elif and the z-fill data binding into the attributes
// (their lists placed in `records` when given).
ParseResult<std::vector<ast::Token>> collect_introduced_variables(
    const ast::Token& tag_token, std::string_view tag_name, ast::AttrList& attrs,
    const ParserContext& context, Arena* records = nullptr);

// ---- validation (validate.cc, rules.cc)

// An element whose end tag has not been met yet: its node (a NodeWithBody whose
// start tag and introduced variables are built; its body's record fills while
// it is open), the slots its start tag carries, whether its body holds a fill
// so far, and whether it holds one in reach of the fill collection (a fill, or a
// control-flow node whose body has one in reach).
struct OpenElement {
  Box<ast::Node> node;
  SlotList slots;
  bool has_fill = false;
  bool fills_in_reach = false;

  ast::NodeWithBody& with_body() { return ast::get<ast::NodeWithBody>(*node); }
  const ast::HtmlStartTag& start_tag() const {
    return ast::get<ast::NodeWithBody>(*node).start_tag;
  }
};

// The template that finished nodes join: its record (comments, slots), the
// lists its elements and the used-variable lists of its elements are gathered
// in while it is built (the template's own list is joined from them when it is
// finished), whether the element list already holds a fill, whether it
// holds one in reach of the fill collection (see OpenElement), and the arena
// of the tree being built (null: the heap).
struct CurrentTemplate {
  ast::Template& tmpl;
  ast::ElementList& elements;
  ArenaList<ast::TokenList>& used;
  bool& has_fill;
  bool& fills_in_reach;
  Arena* records = nullptr;
};

// Checks a finished node against the structural rules and adds it (with its
// slots, comments and used variables) to the current template. `body_fills`
// says whether the node's body holds a fill in reach (false: the fill
// collection would find none, so it is not run).
ParseStatus validate_template(Box<ast::Node> node, SlotList&& slots,
                              std::span<const OpenElement> open, CurrentTemplate current,
                              bool body_fills, const ParserContext& context);

ParseStatus check_tag_name_case(const ast::Token& name, bool end_tag, const ParserContext& context);
ParseStatus check_client_props(const ast::HtmlStartTag& tag, const ParserContext& context);
ParseStatus check_meta_placement(const ast::HtmlStartTag& tag, const ParserContext& context);
ParseStatus check_tag_rules(const ast::HtmlStartTag& tag, const ParserContext& context);

// The rules of a tag: built-in ones first, then the caller's (by lower-cased
// name); null when it has none.
const ast::TagRules* lookup_tag_rules(std::string_view tag, const grammar::TagRulesMap* user_rules);

// A fill found in a component body.
struct FillEntry {
  const ast::Node* node;
  bool in_loop = false;
  bool conditional = false;
  bool foreign_controlled = false;
};

void collect_fills(const ast::Template& body, bool in_loop, bool conditional,
                   bool foreign_controlled, std::vector<FillEntry>& out);
ParseStatus check_fill_placement(const ast::HtmlStartTag& fill, std::span<const OpenElement> open,
                                 const ParserContext& context);
ParseStatus check_slots_and_fills(const ast::Node& node, const std::vector<FillEntry>& fills,
                                  const ParserContext& context);

// A message at a token of the root source.
Error token_error(const ParserContext& context, const ast::Token& token,
                  std::string message);

}  // namespace zelvo::parser::detail
