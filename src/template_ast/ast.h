// The records of a parsed template: plain values that own their lists. The
// parser builds them, the compiler and formatter read them, and the binding
// layer wraps them as the Python classes of `template_parser`. In a parsed
// tree the nodes, expressions and the lists of elements and attributes lie in
// the tree's arena (see TreeStorage); a tree built or copied by hand holds
// them on the heap, and reads the same.
//
// A token's text is a view: of the source a parsed tree holds (see
// `Template::text_owner`), or of text that whoever builds a tree by hand keeps
// alive as long as the tree. Copying a record copies its lists and the views,
// not the text; the used-variable lists (TokenList) share their tokens with
// their copies and with the lists they were made from. Positions are byte offsets into the complete (root) source,
// half-open, with 1-based line and character column of the start: a token of
// a parsed tree reads them from the lines of its tree's text (see
// `lines_of`), one built by hand carries its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/arena.h"
#include "common/arena_list.h"
#include "common/box.h"
#include "template_ast/inner_token.h"
#include "template_ast/rare.h"
#include "template_ast/token.h"
#include "template_ast/token_list.h"

namespace zelvo::ast {


// The used variables of an expression, a node or a template: lists that share
// their tokens (see token_list.h).
using TokenList = SharedList<Token>;

struct Comment {
  Token token;  // the whole comment, delimiters included
  Token value;  // the text between the delimiters
  friend bool operator==(const Comment&, const Comment&) = default;
};

struct Expr {
  Token token;  // the whole `{{ ... }}`
  Token value;  // the expression text between the braces
  TokenList used_variables;
  ArenaList<Comment> comments;
  friend bool operator==(const Expr&, const Expr&) = default;
};

struct Text {
  Token token;
  friend bool operator==(const Text&, const Text&) = default;
};

// A byte range of the source whose syntax belongs to an external template provider.
struct ForeignSourcePart {
  Token token;
  std::string provider;
  std::uint64_t ordinal = 0;
  bool may_control_body = false;
  friend bool operator==(const ForeignSourcePart&, const ForeignSourcePart&) = default;
};

enum class HtmlAttrKind : std::uint8_t { Static = 0, Expression = 1, Template = 2, Meta = 3 };

// The empty token that a missing value reads as (a constant, so that reading
// through it copies nothing).
inline const Token kNoToken;

struct FillDataField {
  Token source;  // the slot-data field read
  Token target;  // the variable introduced
  friend bool operator==(const FillDataField&, const FillDataField&) = default;
};

struct FillDataPattern {
  Token token;
  std::optional<Token> whole;
  ArenaList<FillDataField> fields;
  std::optional<Token> rest;
  friend bool operator==(const FillDataPattern&, const FillDataPattern&) = default;
};

// What an attribute seldom holds: its comments, its slot-data pattern (on a
// fill's data binding) and its foreign parts.
struct AttrExtras {
  ArenaList<Comment> comments;
  std::optional<Box<FillDataPattern>> fill_data_pattern;
  ArenaList<ForeignSourcePart> foreign_parts;
  friend bool operator==(const AttrExtras&, const AttrExtras&) = default;
};

// What the accessors of the parts below return while a record has none.
namespace detail {
inline const ArenaList<Comment> kNoCommentList;
inline const ArenaList<ForeignSourcePart> kNoForeignParts;
inline const std::optional<Box<FillDataPattern>> kNoFillDataPattern;
}  // namespace detail

// An attribute. Its key (which lies at the start of its token) and its inner
// value (which lies inside its value) are read through `key()` and
// `inner_value()` and set through `set_key` and `set_inner_value`, after the
// token and the value they lie in (see InnerToken). Its comments, slot-data
// pattern and foreign parts, which an attribute seldom has, lie behind one
// pointer (see Rare): read through `comments()`, `fill_data_pattern()` and
// `foreign_parts()`, changed through their `mutable_` and `set_` members.
struct HtmlAttr {
  Token token;                       // the whole attribute
  std::optional<Token> value;        // with its quotes
  std::optional<char32_t> quote_char;
  HtmlAttrKind kind = HtmlAttrKind::Static;
  ArenaList<Token> used_variables;

  const ArenaList<Comment>& comments() const {
    return extras_.part(&AttrExtras::comments, detail::kNoCommentList);
  }
  ArenaList<Comment>& mutable_comments() { return extras_.mutable_part(&AttrExtras::comments); }
  void set_comments(ArenaList<Comment> v) { extras_.set_part(&AttrExtras::comments, std::move(v)); }
  const std::optional<Box<FillDataPattern>>& fill_data_pattern() const {
    return extras_.part(&AttrExtras::fill_data_pattern, detail::kNoFillDataPattern);
  }
  std::optional<Box<FillDataPattern>>& mutable_fill_data_pattern() {
    return extras_.mutable_part(&AttrExtras::fill_data_pattern);
  }
  void set_fill_data_pattern(std::optional<Box<FillDataPattern>> v) {
    extras_.set_part(&AttrExtras::fill_data_pattern, std::move(v));
  }
  const ArenaList<ForeignSourcePart>& foreign_parts() const {
    return extras_.part(&AttrExtras::foreign_parts, detail::kNoForeignParts);
  }
  ArenaList<ForeignSourcePart>& mutable_foreign_parts() {
    return extras_.mutable_part(&AttrExtras::foreign_parts);
  }
  void set_foreign_parts(ArenaList<ForeignSourcePart> v) {
    extras_.set_part(&AttrExtras::foreign_parts, std::move(v));
  }
  // The comments, pattern and foreign parts, or null while all are empty
  // (for counting memory), and whether they lie in an arena's memory.
  const AttrExtras* extras_or_null() const { return extras_.get(); }
  bool extras_in_arena() const { return extras_.in_arena(); }
  // The extras, made in `records` (a parsed tree's arena; null: the heap)
  // when there are none.
  AttrExtras& make_extras_in(Arena* records) { return extras_.make_in(records); }

  // Const, so that a write to the copy read out is refused.
  const Token key() const { return extras_.token().get(token); }
  [[gnu::always_inline]] std::string_view key_text() const { return extras_.token().text(token); }
  void set_key(const Token& t) { extras_.token().set(token, t); }
  // The value without its quotes.
  const std::optional<Token> inner_value() const {
    if (!inner_value_.has_value()) return std::nullopt;
    return inner_value_.get(value ? *value : kNoToken);
  }
  void set_inner_value(const std::optional<Token>& t) {
    inner_value_.set(value ? *value : kNoToken, t);
  }
  // The key and inner value as kept (for walks over every token).
  InnerToken& key_storage() { return extras_.token(); }
  InnerToken& inner_value_storage() { return inner_value_; }
  const InnerToken& key_storage() const { return extras_.token(); }
  const InnerToken& inner_value_storage() const { return inner_value_; }

  friend bool operator==(const HtmlAttr& a, const HtmlAttr& b) {
    return a.token == b.token && a.key() == b.key() && a.value == b.value &&
           a.inner_value() == b.inner_value() && a.quote_char == b.quote_char &&
           a.kind == b.kind && a.used_variables == b.used_variables && a.extras_ == b.extras_;
  }

 private:
  InnerToken inner_value_;
  // The key, and the parts seldom held (see InnerTokenWithRare).
  InnerTokenWithRare<AttrExtras> extras_;
};

// The attributes of a start tag: in the tree's arena in a parsed tree, on the
// heap in one built by hand (see ArenaList).
using AttrList = ArenaList<HtmlAttr>;

// What a start tag seldom holds: its comments and foreign parts.
struct StartTagExtras {
  ArenaList<Comment> comments;
  ArenaList<ForeignSourcePart> foreign_parts;
  friend bool operator==(const StartTagExtras&, const StartTagExtras&) = default;
};

// What a node seldom holds: the variables it introduces, its comments, and
// its used variables: a self-closing node's, and those of a node with a body
// that are not its body's run going on (see NodeWithBody).
struct NodeExtras {
  ArenaList<Token> introduced_variables;
  ArenaList<Comment> comments;
  TokenList used_variables;
  friend bool operator==(const NodeExtras&, const NodeExtras&) = default;
};

namespace detail {
inline const ArenaList<Token> kNoTokens;
inline const TokenList kNoTokenList;
}  // namespace detail

// A start tag. Its name, which lies right after the `<` of its token, is read
// through `name()` and set through `set_name`, after the token (see
// InnerToken). Its comments and foreign parts, which a tag seldom has, are
// read through `comments()` and `foreign_parts()` and changed through
// `mutable_comments()`, `mutable_foreign_parts()` and the setters (see Rare).
//
// Its flag comes last, so that the node that holds the tag can keep a flag of
// its own in the room after it (see NodeWithBody).
struct HtmlStartTag {
  Token token;  // from `<` to `>`
  AttrList attrs;

  const ArenaList<Comment>& comments() const {
    return extras_.part(&StartTagExtras::comments, detail::kNoCommentList);
  }
  ArenaList<Comment>& mutable_comments() { return extras_.mutable_part(&StartTagExtras::comments); }
  void set_comments(ArenaList<Comment> v) {
    extras_.set_part(&StartTagExtras::comments, std::move(v));
  }
  const ArenaList<ForeignSourcePart>& foreign_parts() const {
    return extras_.part(&StartTagExtras::foreign_parts, detail::kNoForeignParts);
  }
  ArenaList<ForeignSourcePart>& mutable_foreign_parts() {
    return extras_.mutable_part(&StartTagExtras::foreign_parts);
  }
  void set_foreign_parts(ArenaList<ForeignSourcePart> v) {
    extras_.set_part(&StartTagExtras::foreign_parts, std::move(v));
  }
  // The comments and foreign parts, or null while both are empty (for
  // counting memory), and whether they lie in an arena's memory.
  const StartTagExtras* extras_or_null() const { return extras_.get(); }
  bool extras_in_arena() const { return extras_.in_arena(); }
  // The extras, made in `records` (a parsed tree's arena; null: the heap)
  // when there are none.
  StartTagExtras& make_extras_in(Arena* records) { return extras_.make_in(records); }

  const Token name() const { return extras_.token().get(token); }
  [[gnu::always_inline]] std::string_view name_text() const { return extras_.token().text(token); }
  void set_name(const Token& t) { extras_.token().set(token, t); }
  InnerToken& name_storage() { return extras_.token(); }
  const InnerToken& name_storage() const { return extras_.token(); }

  friend bool operator==(const HtmlStartTag& a, const HtmlStartTag& b) {
    return a.token == b.token && a.name() == b.name() && a.attrs == b.attrs &&
           a.is_self_closing == b.is_self_closing && a.extras_ == b.extras_;
  }

 private:
  // The name, and the parts seldom held (see InnerTokenWithRare).
  InnerTokenWithRare<StartTagExtras> extras_;

 public:
  bool is_self_closing = false;
};

// What an end tag seldom holds: its comments.
struct EndTagExtras {
  ArenaList<Comment> comments;
  friend bool operator==(const EndTagExtras&, const EndTagExtras&) = default;
};

// An end tag, its name read and set as a start tag's, its comments as a
// start tag's.
struct HtmlEndTag {
  Token token;

  const ArenaList<Comment>& comments() const {
    return extras_.part(&EndTagExtras::comments, detail::kNoCommentList);
  }
  ArenaList<Comment>& mutable_comments() { return extras_.mutable_part(&EndTagExtras::comments); }
  void set_comments(ArenaList<Comment> v) { extras_.set_part(&EndTagExtras::comments, std::move(v)); }
  // The comments, or null while there are none (for counting memory), and
  // whether they lie in an arena's memory.
  const EndTagExtras* extras_or_null() const { return extras_.get(); }
  bool extras_in_arena() const { return extras_.in_arena(); }
  // The extras, made in `records` (a parsed tree's arena; null: the heap)
  // when there are none.
  EndTagExtras& make_extras_in(Arena* records) { return extras_.make_in(records); }

  const Token name() const { return extras_.token().get(token); }
  [[gnu::always_inline]] std::string_view name_text() const { return extras_.token().text(token); }
  void set_name(const Token& t) { extras_.token().set(token, t); }
  InnerToken& name_storage() { return extras_.token(); }
  const InnerToken& name_storage() const { return extras_.token(); }

  friend bool operator==(const HtmlEndTag& a, const HtmlEndTag& b) {
    return a.token == b.token && a.name() == b.name() && a.extras_ == b.extras_;
  }

 private:
  // The name, and the comments (see InnerTokenWithRare).
  InnerTokenWithRare<EndTagExtras> extras_;
};

struct StaticNamedSlot {
  Token token;                  // the slot name and its place
  std::optional<bool> required;  // unknown, true or false
  friend bool operator==(const StaticNamedSlot&, const StaticNamedSlot&) = default;
};

struct TemplateElement;

// The elements of a template: in the tree's arena in a parsed tree, at their
// exact size, and on the heap in one built by hand (see ArenaList).
using ElementList = ArenaList<TemplateElement>;

// What the root of a parsed tree holds beside its records: the text that its
// tokens view, and the arena that its nodes, expressions and foreign parts are
// placed in (see Box::in). Dropping the tree frees the arena's few blocks
// instead of a block per record.
struct TreeStorage {
  std::shared_ptr<const void> text;
  // The whole text that `text` keeps alive, which the tokens view (set by
  // the parser).
  std::string_view root_text;
  Arena records;

  // The lines of `root_text`, which place its tokens (set by the parser;
  // `text` keeps them alive).
  const utf8::LineIndex* lines = nullptr;

  // The bytes of the text and its line index (set by the parser), and the
  // part of them in a block reused from the parse's kept memory.
  std::size_t text_bytes = 0;
  std::size_t text_reused = 0;

  // Whether no record of the tree owns memory outside `records`, other than
  // what the arena's reset notes release and the root's own extras: set by
  // the parser, which notes what it places outside as it builds (see
  // held_outside_arena for the walk that tells the same). It says what the
  // parse built: a tree changed since may hold more (see
  // Template::leave_records_to_arena).
  bool self_contained = false;

  TreeStorage() = default;
  TreeStorage(std::size_t first_block, std::size_t largest_block)
      : records(first_block, largest_block) {}
  // Records whose blocks come from `blocks` and go back to it with the tree
  // (the block after the first of `second_block` bytes: see Arena).
  TreeStorage(std::size_t first_block, std::size_t largest_block,
              std::shared_ptr<SharedBlockCache> blocks, std::size_t second_block = 0)
      : records(first_block, largest_block, std::move(blocks), second_block) {}
};

// What a template holds beside its elements and its used variables, which a
// root has and a body almost never does: one pointer in every body (see
// Template).
//
// The owner comes first, so that it goes last: a parsed root's comments and
// slots lie in the arena that it holds.
struct TemplateExtras {
  std::shared_ptr<const TreeStorage> text_owner;
  ArenaList<Comment> comments;
  ArenaList<StaticNamedSlot> slots;
  // The parts of the node whose body the template is (see Template).
  Rare<NodeExtras> node_parts;
};

namespace detail {
// What a template without extras reads as (constant-initialized: no guard).
inline const ArenaList<Comment> kNoComments;
inline const ArenaList<StaticNamedSlot> kNoSlots;
inline const std::shared_ptr<const TreeStorage> kNoOwner;
}  // namespace detail

// A template nests through the bodies of its nodes, to any depth the source
// has. Its copy, equality and destruction therefore walk the nesting with an
// explicit work list instead of recursion, so a deep tree cannot exhaust the
// stack; every other record is of bounded depth and uses the defaults.
//
// Its comments, slots and text owner, which a body seldom has, are read
// through `comments()`, `slots()` and `text_owner()` and changed through
// `mutable_comments()`, `mutable_slots()` and `set_text_owner`: they lie
// behind one pointer, null while all are empty, so a template is 32 bytes.
//
// The same word keeps the rare parts of the node whose body the template is
// (see NodeWithBody), so that such a node needs no word of its own for them:
// the word points to the template's extras, which hold the node's parts, or
// to the node's parts alone while the template has no extras. The node's
// parts belong to the place, not to the template's value: a copy or a move
// of the template leaves them where they were, an assignment keeps those
// the template had, and equality ignores them. The node copies and moves
// them itself.
class Template {
 public:
  Template();
  Template(ElementList elements, ArenaList<Comment> comments,
           TokenList used_variables, ArenaList<StaticNamedSlot> slots);
  Template(const Template& other);
  Template(Template&& other) noexcept;
  Template& operator=(const Template& other);
  Template& operator=(Template&& other) noexcept;
  ~Template();

  // Every comment at any depth.
  const ArenaList<Comment>& comments() const {
    const TemplateExtras* e = extras_.own();
    return e != nullptr ? e->comments : detail::kNoComments;
  }
  ArenaList<Comment>& mutable_comments() { return extras().comments; }
  // The statically named slots at any depth.
  const ArenaList<StaticNamedSlot>& slots() const {
    const TemplateExtras* e = extras_.own();
    return e != nullptr ? e->slots : detail::kNoSlots;
  }
  ArenaList<StaticNamedSlot>& mutable_slots() { return extras().slots; }
  // What keeps the text that the tokens view alive, and the records of a
  // parsed tree: set on the root of a parsed tree; null on a body and on a
  // tree built from texts that outlive it. A copy shares the text but not the
  // arena (its records are its own). Not part of the value: equality ignores
  // it.
  const std::shared_ptr<const TreeStorage>& text_owner() const {
    const TemplateExtras* e = extras_.own();
    return e != nullptr ? e->text_owner : detail::kNoOwner;
  }
  void set_text_owner(std::shared_ptr<const TreeStorage> owner) {
    extras().text_owner = std::move(owner);
  }

  // The extras, or null while the template has none (for counting memory),
  // and whether they lie in an arena's memory.
  const TemplateExtras* extras_or_null() const { return extras_.own(); }
  bool extras_in_arena() const { return extras_.own_in_arena(); }
  // Moves the extras and their lists, when made on the heap, into `records`
  // (when given): a parsed tree's body, which gathers its comments and slots
  // as its elements are read, places them once it is complete. A root's
  // extras, which hold its arena, stay on the heap.
  void settle_extras(Arena* records) { extras_.settle_own(records); }

  // Lets go of the elements of a parsed tree whose storage says that its
  // records own nothing outside its arena (TreeStorage::self_contained)
  // without visiting them: they are left to the arena, which goes with the
  // storage, and the tree is left without elements. Does nothing to any
  // other tree. Only for a tree unchanged since its parse: the mark says
  // what the parse built, and a record changed since may own memory that
  // this would leak (the binding calls it on the trees it holds read-only
  // from right after their parse, as they die). A dead tree's records are
  // cold by then: destroying them would read every one from memory.
  void leave_records_to_arena() noexcept;

  friend bool operator==(const Template& a, const Template& b);

 private:
  friend struct NodeWithBody;

  // The word of the extras: null, a TemplateExtras (which holds the node's
  // parts, if any), or the node's parts alone, marked by bit 1 (the address
  // of either is aligned to 8 at least; a node's parts keep their own mark
  // of an arena in bit 0, see Rare).
  class ExtrasWord {
   public:
    ExtrasWord() = default;
    ExtrasWord(const ExtrasWord&) = delete;
    ExtrasWord& operator=(const ExtrasWord&) = delete;
    ~ExtrasWord() { reset(); }

    TemplateExtras* own() const {
      return (bits_ & kPartsAlone) != 0 ? nullptr
                                        : reinterpret_cast<TemplateExtras*>(bits_ & ~kOwnInArena);
    }
    bool own_in_arena() const { return (bits_ & (kPartsAlone | kOwnInArena)) == kOwnInArena; }
    const NodeExtras* node_parts() const {
      if ((bits_ & kPartsAlone) != 0) {
        return reinterpret_cast<const NodeExtras*>(bits_ & ~(kPartsAlone | 1));
      }
      const TemplateExtras* e = own();
      return e != nullptr ? e->node_parts.get() : nullptr;
    }
    // The node's parts, made empty in `arena` (when given, else on the heap)
    // when there are none.
    NodeExtras& make_node_parts(Arena* arena = nullptr) {
      if (TemplateExtras* e = own(); e != nullptr) return e->node_parts.make_in(arena);
      if (bits_ == 0) {
        Rare<NodeExtras> parts;
        parts.make_in(arena);
        bits_ = parts.release_bits() | kPartsAlone;
      }
      return *const_cast<NodeExtras*>(node_parts());
    }
    bool node_parts_in_arena() const {
      if ((bits_ & kPartsAlone) != 0) return (bits_ & 1) != 0;
      const TemplateExtras* e = own();
      return e != nullptr && e->node_parts.in_arena();
    }
    // The extras, made empty (taking the node's parts in) when there are none.
    TemplateExtras& make_own() {
      if (TemplateExtras* e = own(); e != nullptr) return *e;
      auto e = std::make_unique<TemplateExtras>();
      e->node_parts = take_node_parts();
      bits_ = reinterpret_cast<std::uintptr_t>(e.release());
      return *own();
    }
    // Moves extras made on the heap into `arena` (when given), with their
    // lists; extras that hold a tree's storage stay where they are.
    void settle_own(Arena* arena) {
      TemplateExtras* e = own();
      if (arena == nullptr || e == nullptr || own_in_arena() || e->text_owner != nullptr) return;
      e->comments.settle(arena);
      e->slots.settle(arena);
      void* mem = arena->allocate(sizeof(TemplateExtras), alignof(TemplateExtras));
      auto* placed = new (mem) TemplateExtras(std::move(*e));
      delete e;
      bits_ = reinterpret_cast<std::uintptr_t>(placed) | kOwnInArena;
    }
    Rare<NodeExtras> take_node_parts() noexcept {
      if ((bits_ & kPartsAlone) != 0) {
        return Rare<NodeExtras>::from_bits(std::exchange(bits_, 0) & ~kPartsAlone);
      }
      if (TemplateExtras* e = own()) return std::move(e->node_parts);
      return {};
    }
    // Replaces the node's parts with `parts`.
    void put_node_parts(Rare<NodeExtras> parts) noexcept {
      if (TemplateExtras* e = own(); e != nullptr) {
        e->node_parts = std::move(parts);
        return;
      }
      reset();
      if (parts.get() != nullptr) bits_ = parts.release_bits() | kPartsAlone;
    }
    // Takes the extras of `other` (this one has none), leaving it its node's parts.
    void take_own_from(ExtrasWord& other) noexcept {
      TemplateExtras* e = other.own();
      if (e == nullptr) return;
      Rare<NodeExtras> parts = std::move(e->node_parts);
      bits_ = std::exchange(other.bits_, 0);
      other.put_node_parts(std::move(parts));
    }
    void reset() noexcept {
      const std::uintptr_t bits = std::exchange(bits_, 0);
      if ((bits & kPartsAlone) != 0) {
        Rare<NodeExtras>::from_bits(bits & ~kPartsAlone);  // destroyed here
      } else if ((bits & kOwnInArena) != 0) {
        reinterpret_cast<TemplateExtras*>(bits & ~kOwnInArena)->~TemplateExtras();
      } else {
        delete reinterpret_cast<TemplateExtras*>(bits);
      }
    }

   private:
    static constexpr std::uintptr_t kPartsAlone = 2;
    // Marks extras of its own placed in an arena (see settle_own).
    static constexpr std::uintptr_t kOwnInArena = 1;
    static_assert(alignof(NodeExtras) >= 4);
    std::uintptr_t bits_ = 0;
  };

  TemplateExtras& extras() { return extras_.make_own(); }

  // Declared first, so that it goes last: the arena that the text owner
  // holds must outlive the elements.
  ExtrasWord extras_;

 public:
  ElementList elements;
  TokenList used_variables;
};

// A node keeps its flags in the room after its start tag's (the start tag may
// overlap what follows it): a node is a word smaller.
//
// Its used variables are those of its body followed by those of its
// attributes, and the parser lays them out so (see TokenList): the body's run
// of a store, going on there. Such a list is kept as the count of tokens that
// follow the body's run, in the same room, instead of a list of its own (two
// words); any other is kept among the extras. Read them through
// `used_variables()` and set them through `set_used_variables` after the
// body's, which they are read through.
struct NodeWithBody {
  [[no_unique_address]] HtmlStartTag start_tag;
  bool contains_fills = false;

 private:
  friend class Node;
  // Which kind of node it is (see Node).
  std::uint8_t kind_ = 0;
  // Whether the used variables are the body's run and the `used_after_body_`
  // tokens after it in its store; else they are the extras'.
  bool used_extend_body_ = false;
  std::uint32_t used_after_body_ = 0;

 public:
  HtmlEndTag end_tag;
  // Keeps the node's extras too, in the word of its own (see Template).
  Template body;

  NodeWithBody() = default;
  NodeWithBody(const NodeWithBody& other)
      : start_tag(other.start_tag),
        contains_fills(other.contains_fills),
        used_extend_body_(other.used_extend_body_),
        used_after_body_(other.used_after_body_),
        end_tag(other.end_tag),
        body(other.body) {
    if (const NodeExtras* p = other.extras_or_null()) body.extras_.make_node_parts() = *p;
  }
  NodeWithBody(NodeWithBody&& other) noexcept
      : start_tag(std::move(other.start_tag)),
        contains_fills(other.contains_fills),
        used_extend_body_(other.used_extend_body_),
        used_after_body_(other.used_after_body_),
        end_tag(std::move(other.end_tag)),
        body(std::move(other.body)) {
    body.extras_.put_node_parts(other.body.extras_.take_node_parts());
  }
  NodeWithBody& operator=(const NodeWithBody& other) {
    if (this != &other) *this = NodeWithBody(other);
    return *this;
  }
  NodeWithBody& operator=(NodeWithBody&& other) noexcept {
    if (this != &other) {
      start_tag = std::move(other.start_tag);
      contains_fills = other.contains_fills;
      used_extend_body_ = other.used_extend_body_;
      used_after_body_ = other.used_after_body_;
      end_tag = std::move(other.end_tag);
      body = std::move(other.body);
      body.extras_.put_node_parts(other.body.extras_.take_node_parts());
    }
    return *this;
  }
  ~NodeWithBody() = default;

  // The variables it introduces, its comments and the used variables kept
  // apart from the body's, or null while it has none (see Rare).
  const NodeExtras* extras_or_null() const { return body.extras_.node_parts(); }
  // Whether they lie in an arena's memory.
  bool extras_in_arena() const { return body.extras_.node_parts_in_arena(); }

  // A list that shares its tokens with the body's or the extras' list (a
  // view: see TokenList::view).
  TokenList used_variables() const {
    if (!used_extend_body_) return part(&NodeExtras::used_variables, detail::kNoTokenList).view();
    const TokenList& b = body.used_variables;
    return TokenList(b.store(), b.offset(), std::size_t{b.size()} + used_after_body_);
  }
  // Whether they are kept as the body's run going on (and the body has uses).
  bool used_variables_run_on_body() const {
    return used_extend_body_ && !body.used_variables.empty();
  }
  void set_used_variables(TokenList v) { place_used_variables(std::move(v), nullptr); }
  // Sets them, with the extras made in `records` (a parsed tree's arena; null:
  // the heap) when they are kept there and there are none yet.
  void place_used_variables(TokenList v, Arena* records) {
    const TokenList& b = body.used_variables;
    const bool extends = v.empty() ? b.empty()
                                   : v.store() && v.store() == b.store() &&
                                         v.offset() == b.offset() && v.size() >= b.size();
    used_extend_body_ = extends;
    if (extends) [[likely]] {
      used_after_body_ = static_cast<std::uint32_t>(v.size() - b.size());
      if (extras_or_null() != nullptr) set_part(&NodeExtras::used_variables, TokenList());
    } else {
      used_after_body_ = 0;
      set_part(&NodeExtras::used_variables, std::move(v), records);
    }
  }

  // The variables it introduces and its comments, which a node seldom has.
  const ArenaList<Token>& introduced_variables() const {
    return part(&NodeExtras::introduced_variables, detail::kNoTokens);
  }
  ArenaList<Token>& mutable_introduced_variables() {
    return body.extras_.make_node_parts().introduced_variables;
  }
  void set_introduced_variables(ArenaList<Token> v) {
    set_part(&NodeExtras::introduced_variables, std::move(v));
  }
  const ArenaList<Comment>& comments() const {
    return part(&NodeExtras::comments, detail::kNoCommentList);
  }
  ArenaList<Comment>& mutable_comments() { return body.extras_.make_node_parts().comments; }
  void set_comments(ArenaList<Comment> v) { set_part(&NodeExtras::comments, std::move(v)); }
  // The extras, made in `records` (a parsed tree's arena; null: the heap)
  // when there are none.
  NodeExtras& make_extras_in(Arena* records) { return body.extras_.make_node_parts(records); }

  friend bool operator==(const NodeWithBody& a, const NodeWithBody& b) {
    return a.start_tag == b.start_tag && a.contains_fills == b.contains_fills &&
           a.end_tag == b.end_tag && a.body == b.body &&
           a.used_variables() == b.used_variables() &&
           a.introduced_variables() == b.introduced_variables() && a.comments() == b.comments();
  }

 private:
  template <class F>
  const F& part(F NodeExtras::*field, const F& none) const {
    const NodeExtras* p = extras_or_null();
    return p != nullptr ? p->*field : none;
  }
  // Sets a part: an empty value makes no extras (made in `records` when given).
  template <class F>
  void set_part(F NodeExtras::*field, F v, Arena* records = nullptr) {
    if (!v.empty() || extras_or_null() != nullptr) {
      body.extras_.make_node_parts(records).*field = std::move(v);
    }
  }
};

struct NodeSelfClosing {
  [[no_unique_address]] HtmlStartTag start_tag;
  bool contains_fills = false;

 private:
  friend class Node;
  // Which kind of node it is (see Node).
  std::uint8_t kind_ = 1;

 public:
  Rare<NodeExtras> extras;

  // The extras, or null while it has none (for counting memory), and whether
  // they lie in an arena's memory.
  const NodeExtras* extras_or_null() const { return extras.get(); }
  bool extras_in_arena() const { return extras.in_arena(); }

  // Its used variables, those of its attributes: kept among the extras, since
  // most self-closing nodes (void elements above all) have none.
  const TokenList& used_variables() const {
    return extras.part(&NodeExtras::used_variables, detail::kNoTokenList);
  }
  void set_used_variables(TokenList v) { extras.set_part(&NodeExtras::used_variables, std::move(v)); }
  // Sets them with the extras made in `records` (a parsed tree's arena) when
  // there are none yet.
  void place_used_variables(TokenList v, Arena* records) {
    if (v.empty()) {
      set_used_variables(TokenList());
    } else {
      extras.make_in(records).used_variables = std::move(v);
    }
  }

  // The variables it introduces and its comments, which a node seldom has
  // (see Rare).
  const ArenaList<Token>& introduced_variables() const {
    return extras.part(&NodeExtras::introduced_variables, detail::kNoTokens);
  }
  ArenaList<Token>& mutable_introduced_variables() {
    return extras.mutable_part(&NodeExtras::introduced_variables);
  }
  void set_introduced_variables(ArenaList<Token> v) {
    extras.set_part(&NodeExtras::introduced_variables, std::move(v));
  }
  const ArenaList<Comment>& comments() const {
    return extras.part(&NodeExtras::comments, detail::kNoCommentList);
  }
  ArenaList<Comment>& mutable_comments() { return extras.mutable_part(&NodeExtras::comments); }
  void set_comments(ArenaList<Comment> v) { extras.set_part(&NodeExtras::comments, std::move(v)); }
  friend bool operator==(const NodeSelfClosing&, const NodeSelfClosing&) = default;
};

// A node: one with a body or a self-closing one. It reads like a variant of
// the two (`index`, `get_if`, `visit`, and the free `get_if`, `get`,
// `holds_alternative` and `visit` below) without a variant's index word:
// each kind keeps which it is in a byte of its own at the same place, in the
// room after its start tag, so a node is as large as a node with a body.
//
// In a parsed tree a self-closing node takes only its own size in the arena
// (see `Node::in`): a node is never assigned to, only made, copied, moved
// into a new node and destroyed, and each of those reads no byte past the
// kind it holds.
class Node {
 public:
  Node() : Node(NodeWithBody{}) {}
  Node(NodeWithBody v) { new (&with_body_) NodeWithBody(std::move(v)); }
  Node(NodeSelfClosing v) { new (&self_closing_) NodeSelfClosing(std::move(v)); }
  // A node of kind T made in place from `args`.
  template <class T, class... Args>
  explicit Node(std::in_place_type_t<T>, Args&&... args) {
    new (get_place<T>()) T(std::forward<Args>(args)...);
  }
  Node(const Node& other) {
    if (other.index() == 0) {
      new (&with_body_) NodeWithBody(other.with_body_);
    } else {
      new (&self_closing_) NodeSelfClosing(other.self_closing_);
    }
  }
  Node(Node&& other) noexcept {
    if (other.index() == 0) {
      new (&with_body_) NodeWithBody(std::move(other.with_body_));
    } else {
      new (&self_closing_) NodeSelfClosing(std::move(other.self_closing_));
    }
  }
  Node& operator=(const Node&) = delete;
  Node& operator=(Node&&) = delete;
  ~Node() {
    if (index() == 0) {
      with_body_.~NodeWithBody();
    } else {
      self_closing_.~NodeSelfClosing();
    }
  }

  // A node of kind T made in place from `args` in `arena`, in room of T's
  // own size (a self-closing node takes 48 bytes of the 96 of a node).
  template <class T, class... Args>
  static Box<Node> in(Arena& arena, std::in_place_type_t<T>, Args&&... args) {
    void* mem = arena.allocate(sizeof(T), alignof(Node));
    new (mem) T(std::forward<Args>(args)...);
    return Box<Node>::placed_in_arena(static_cast<Node*>(mem));
  }

  // 0 for a node with a body, 1 for a self-closing one.
  std::size_t index() const {
    std::uint8_t kind;
    std::memcpy(&kind, reinterpret_cast<const unsigned char*>(this) + kKindOffset, 1);
    return kind;
  }

  // The node of kind T (NodeWithBody or NodeSelfClosing), or null.
  template <class T>
  const T* get_if() const {
    if (index() != kind_of<T>()) return nullptr;
    if constexpr (std::is_same_v<T, NodeWithBody>) return &with_body_;
    else return &self_closing_;
  }
  template <class T>
  T* get_if() {
    return const_cast<T*>(std::as_const(*this).template get_if<T>());
  }

  // Calls `f` with the node of the kind held.
  template <class F>
  decltype(auto) visit(F&& f) const {
    if (index() == 0) return f(*get_if<NodeWithBody>());
    return f(*get_if<NodeSelfClosing>());
  }
  template <class F>
  decltype(auto) visit(F&& f) {
    if (index() == 0) return f(*get_if<NodeWithBody>());
    return f(*get_if<NodeSelfClosing>());
  }

  friend bool operator==(const Node& a, const Node& b) {
    if (a.index() != b.index()) return false;
    if (a.index() == 0) return *a.get_if<NodeWithBody>() == *b.get_if<NodeWithBody>();
    return *a.get_if<NodeSelfClosing>() == *b.get_if<NodeSelfClosing>();
  }

 private:
  template <class T>
  static constexpr std::size_t kind_of() {
    static_assert(std::is_same_v<T, NodeWithBody> || std::is_same_v<T, NodeSelfClosing>);
    return std::is_same_v<T, NodeWithBody> ? 0 : 1;
  }
  // Where both kinds keep their kind byte.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static constexpr std::size_t kKindOffset = offsetof(NodeWithBody, kind_);
  static_assert(offsetof(NodeSelfClosing, kind_) == kKindOffset);
#pragma GCC diagnostic pop

  template <class T>
  void* get_place() {
    if constexpr (std::is_same_v<T, NodeWithBody>) return &with_body_;
    else return &self_closing_;
  }

  union {
    NodeWithBody with_body_;
    NodeSelfClosing self_closing_;
  };
};

static_assert(sizeof(HtmlAttr) == 80 && sizeof(HtmlStartTag) == 40 && sizeof(HtmlEndTag) == 24 &&
              sizeof(Template) == 32 && sizeof(NodeWithBody) == 96 &&
              sizeof(NodeSelfClosing) == 48 && sizeof(Node) == 96);

// The variant reads of a node.
template <class T>
const T* get_if(const Node* n) {
  return n != nullptr ? n->get_if<T>() : nullptr;
}
template <class T>
T* get_if(Node* n) {
  return n != nullptr ? n->get_if<T>() : nullptr;
}
template <class T>
const T& get(const Node& n) {
  const T* v = n.get_if<T>();
  if (v == nullptr) throw std::bad_variant_access();
  return *v;
}
template <class T>
T& get(Node& n) {
  return const_cast<T&>(get<T>(std::as_const(n)));
}
template <class T>
bool holds_alternative(const Node& n) {
  return n.get_if<T>() != nullptr;
}
template <class F>
decltype(auto) visit(F&& f, const Node& n) {
  return n.visit(std::forward<F>(f));
}
template <class F>
decltype(auto) visit(F&& f, Node& n) {
  return n.visit(std::forward<F>(f));
}

// The used variables of a node of either kind.
inline const TokenList& used_variables_of(const NodeSelfClosing& n) { return n.used_variables(); }
inline TokenList used_variables_of(const NodeWithBody& n) { return n.used_variables(); }
inline TokenList used_variables_of(const Node& n) {
  return n.visit([](const auto& v) -> TokenList { return used_variables_of(v).view(); });
}

// An element of a template: 16 bytes whatever it holds. A text is kept in
// place: the element's bytes are those of its token. A node, an expression or
// a foreign part is kept in a Box (in the tree's arena in a parsed tree),
// whose bits the element keeps in its first word beside its kind, in bits that
// the first word of a token never has (see Token: a pointer into user space,
// with only the top bit for a wide token). Read them through `payload`.
//
// A moved-from element holds an empty text, and so does one whose bytes are
// all zero (the tree builder relies on that: see take_root_elements).
class TemplateElement {
 public:
  // The kinds, in the order of the Python classes of its variants.
  enum Kind : std::uint8_t { kNode = 0, kExpr = 1, kText = 2, kForeign = 3 };

  TemplateElement() { std::memset(raw_, 0, sizeof(raw_)); }
  TemplateElement(Box<Node> v) { set_box(kNode, v.release_bits()); }
  TemplateElement(Box<Expr> v) { set_box(kExpr, v.release_bits()); }
  TemplateElement(Box<ForeignSourcePart> v) { set_box(kForeign, v.release_bits()); }
  TemplateElement(Text v) { new (raw_) Text(std::move(v)); }
  TemplateElement(const TemplateElement& other);
  TemplateElement(TemplateElement&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof(raw_));
    std::memset(other.raw_, 0, sizeof(raw_));
  }
  TemplateElement& operator=(const TemplateElement& other) {
    if (this != &other) *this = TemplateElement(other);
    return *this;
  }
  TemplateElement& operator=(TemplateElement&& other) noexcept {
    if (this != &other) {
      destroy();
      std::memcpy(raw_, other.raw_, sizeof(raw_));
      std::memset(other.raw_, 0, sizeof(raw_));
    }
    return *this;
  }
  ~TemplateElement() { destroy(); }

  // Which kind it holds (the index of the variant it stands for).
  Kind index() const {
    const std::uintptr_t w = word();
    return (w & kBoxed) != 0 ? static_cast<Kind>((w >> kKindShift) & 3) : kText;
  }
  // Whether its payload lies in an arena's memory (a text lies in the element).
  bool in_arena() const { return index() != kText && (word() & 1) != 0; }

  // The payload of kind T (Node, Expr, Text or ForeignSourcePart), or null.
  template <class T>
  const T* get_if() const {
    if constexpr (std::is_same_v<T, Text>) {
      return index() == kText ? std::launder(reinterpret_cast<const Text*>(raw_)) : nullptr;
    } else {
      return index() == kind_of<T>() ? reinterpret_cast<const T*>(word() & kPointer) : nullptr;
    }
  }
  template <class T>
  T* get_if() {
    return const_cast<T*>(std::as_const(*this).template get_if<T>());
  }

  // Calls `f` with the payload (Node&, Expr&, Text& or ForeignSourcePart&).
  template <class F>
  decltype(auto) visit(F&& f) const {
    switch (index()) {
      case kNode: return f(*get_if<Node>());
      case kExpr: return f(*get_if<Expr>());
      case kText: return f(*get_if<Text>());
      default: return f(*get_if<ForeignSourcePart>());
    }
  }
  template <class F>
  decltype(auto) visit(F&& f) {
    switch (index()) {
      case kNode: return f(*get_if<Node>());
      case kExpr: return f(*get_if<Expr>());
      case kText: return f(*get_if<Text>());
      default: return f(*get_if<ForeignSourcePart>());
    }
  }

  friend bool operator==(const TemplateElement& a, const TemplateElement& b);

 private:
  // A boxed payload: bit 62 set, the kind in bits 60 and 61, the Box's bits
  // below (a pointer into user space, with the Box's own low bit).
  static constexpr std::uintptr_t kBoxed = std::uintptr_t{1} << 62;
  static constexpr int kKindShift = 60;
  static constexpr std::uintptr_t kBits = (std::uintptr_t{1} << kKindShift) - 1;
  static constexpr std::uintptr_t kPointer = kBits & ~std::uintptr_t{1};
  static_assert(sizeof(std::uintptr_t) == 8);

  template <class T>
  static constexpr Kind kind_of() {
    if constexpr (std::is_same_v<T, Node>) return kNode;
    else if constexpr (std::is_same_v<T, Expr>) return kExpr;
    else return kForeign;
  }
  std::uintptr_t word() const {
    std::uintptr_t w;
    std::memcpy(&w, raw_, sizeof(w));
    return w;
  }
  void set_box(Kind kind, std::uintptr_t bits) {
    const std::uintptr_t w = bits | kBoxed | (std::uintptr_t{kind} << kKindShift);
    std::memcpy(raw_, &w, sizeof(w));
    std::memset(raw_ + sizeof(w), 0, sizeof(raw_) - sizeof(w));
  }
  template <class T>
  Box<T> take_box() {
    Box<T> box = Box<T>::from_bits(word() & kBits);
    std::memset(raw_, 0, sizeof(raw_));
    return box;
  }
  void destroy() noexcept {
    switch (index()) {
      case kNode: take_box<Node>(); break;
      case kExpr: take_box<Expr>(); break;
      case kForeign: take_box<ForeignSourcePart>(); break;
      case kText: std::launder(reinterpret_cast<Text*>(raw_))->~Text(); break;
    }
  }

  alignas(8) unsigned char raw_[16];
};
static_assert(sizeof(TemplateElement) == 16);

// The payload of kind T (Node, Expr, Text or ForeignSourcePart) of an element,
// or null when it holds another kind.
template <class T>
const T* payload(const TemplateElement& e) {
  return e.get_if<T>();
}
template <class T>
T* payload(TemplateElement& e) {
  return e.get_if<T>();
}

// The node inside an element, or null.
inline const Node* node_of(const TemplateElement& e) { return payload<Node>(e); }
inline Node* node_of(TemplateElement& e) { return payload<Node>(e); }

// The node with a body inside an element, or null.
inline const NodeWithBody* node_with_body(const TemplateElement& e) {
  const Node* n = node_of(e);
  return get_if<NodeWithBody>(n);
}
inline NodeWithBody* node_with_body(TemplateElement& e) {
  return get_if<NodeWithBody>(node_of(e));
}

// The lines that place the tokens of the tree whose root is `t` (null for a
// tree without a text of its own).
inline const utf8::LineIndex* lines_of(const Template& t) {
  const TreeStorage* s = t.text_owner().get();
  return s != nullptr ? s->lines : nullptr;
}

// Calls `f` with every element of `top` and of the bodies below it, depth
// first: the elements of a body right after the node that holds it. The walk
// keeps a stack of the bodies it is in, not a list of every body it has yet
// to see, so a page of a million small elements costs it no memory.
template <class F>
void for_each_element(const ElementList& top, F&& f) {
  struct Frame {
    const TemplateElement* at;
    const TemplateElement* end;
  };
  std::vector<Frame> stack{{top.begin(), top.end()}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.at == frame.end) {
      stack.pop_back();
      continue;
    }
    const TemplateElement& e = *frame.at++;
    f(e);
    const NodeWithBody* n = node_with_body(e);
    if (n != nullptr && !n->body.elements.empty()) {
      stack.push_back({n->body.elements.begin(), n->body.elements.end()});  // `frame` is stale now
    }
  }
}

// The number of elements of a template at every depth (nested bodies included).
std::size_t element_count(const Template& t);

// The native memory that a tree holds below its root record: its lists and
// the records on the heap, its arena's blocks and its text, each allocation
// with the allocator's own overhead. The token stores that lists share are
// counted once.
std::size_t held_bytes(const Template& t);

// What of held_bytes(t) the records of `t` own outside its arena and that
// the arena does not release when it goes: all but its storage (the arena's
// blocks and what its reset notes release, the text) and the root's own
// extras. A parsed tree for which this is 0 may be dropped without visiting
// its records (see Template::leave_records_to_arena). A walk over every record and
// token, for checks: a parse notes the same as it builds the tree (see
// TreeStorage::self_contained).
std::size_t held_outside_arena(const Template& t);

// Whether a std::string of `bytes` (its size, or its capacity) keeps its
// characters on the heap rather than in place: a record's text that does is
// memory outside its tree's arena.
inline bool text_on_heap(std::size_t bytes) { return bytes > std::string().capacity(); }

// Inputs of a parse.

struct ForeignSpan {
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  std::string provider;
  std::uint64_t ordinal = 0;
  bool may_control_body = false;
  friend bool operator==(const ForeignSpan&, const ForeignSpan&) = default;
};

struct ParseOptions {
  std::vector<ForeignSpan> foreign_spans;
  std::uint64_t source_offset = 0;
  std::optional<std::string> root_source;
  friend bool operator==(const ParseOptions&, const ParseOptions&) = default;
};

struct TagRules {
  std::optional<std::vector<std::vector<std::string>>> allowed_attrs;
  std::vector<std::vector<std::string>> required_attrs;
  std::optional<std::vector<std::string>> allowed_slots;
  std::vector<std::string> required_slots;
  std::map<std::string, std::vector<std::string>> slot_data_fields;  // byte order of keys
};

// The diagnostic of a failed parse: a stable code, the message, and where known
// the byte range and the start and end positions.
struct ParseDiagnostic {
  std::string code;
  std::string message;
  std::optional<std::uint64_t> start_index;
  std::optional<std::uint64_t> end_index;
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> start_column;
  std::optional<std::uint64_t> end_line;
  std::optional<std::uint64_t> end_column;
};

}  // namespace zelvo::ast
