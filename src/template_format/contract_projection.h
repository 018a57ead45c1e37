// The contract projection: a structural summary of one template text that
// states, in data, what formatting may change and what it must keep.
//
// The formatter proves a result by projecting the input and the output and
// requiring the two projections to be equal. A projection keeps exactly the
// tag names, end tags, attribute keys, quotes and kinds, static attribute
// values, text nodes, foreign source parts, every comment's text, and every
// stretch of whitespace whose layout matters. It keeps Python expressions by
// syntax tree and comment placement, template-valued attributes by their own
// projection, and the document's comments as a sorted list. It keeps nothing
// of whitespace inside start tags (unless the tag holds foreign parts),
// around the expression between "{{" and "}}", and in the body gaps that
// separate block-level items ("structural" gaps).
//
//   auto p = build_contract_projection(text, options);
//   if (p.ok() && *p == *other) ...
//   std::string report = debug_listing(*p);   // multi-line, for a difference
//
// A projection views the text it was made of (names, keys, values, gaps and
// comments are slices of it) and the Python projections of its memo (the
// caller's, or one that the projection keeps itself): the text and a memo
// given by the caller must outlive it. Comparing two projections compares
// those bytes; two Python values from one memo for one text are one record.
//
// Elements nest as deep as the parser allows, so a document keeps its bodies
// and element nodes in two flat tables (body 0 is the document's own body)
// and every walk over them, the build included, uses an explicit work list.
// The tables are filled in one deterministic order, so two projections are
// equal exactly when the trees they stand for are equal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/box.h"
#include "common/result.h"
#include "template_ast/ast.h"
#include "template_format/comments.h"
#include "template_format/layout.h"
#include "template_grammar/parse_error.h"

namespace zelvo::template_format {

struct DocumentProjection;
class PythonProjectionMemo;

// ---- start tags and attribute values --------------------------------------------

struct StartTagItem {
  enum class Kind : std::uint8_t { Attr, Comment };
  Kind kind = Kind::Attr;
  std::string_view text;  // the attribute key, or the comment with its delimiters
  friend bool operator==(const StartTagItem&, const StartTagItem&) = default;
};

// The value of an attribute, by what it is.
struct NoValue {
  friend bool operator==(const NoValue&, const NoValue&) = default;
};
struct ExactValue {
  std::string_view text;  // between the quotes, as written
  friend bool operator==(const ExactValue&, const ExactValue&) = default;
};
struct TemplateValue {
  std::string_view prefix;  // leading whitespace and "<>" of a fragment, else empty
  Box<DocumentProjection> document;
  std::string_view suffix;  // "</>" and trailing whitespace of a fragment, else empty
  friend bool operator==(const TemplateValue& a, const TemplateValue& b);
};
struct PythonValue {
  std::string syntax;                 // the comparable rendering of the tree
  std::vector<std::string> comments;  // one key per comment, in source order
  friend bool operator==(const PythonValue&, const PythonValue&) = default;
};
// A Python value of the projection's memo (never null).
struct PythonValueRef {
  const PythonValue* value = nullptr;
  const PythonValue& operator*() const { return *value; }
  const PythonValue* operator->() const { return value; }
  friend bool operator==(const PythonValueRef& a, const PythonValueRef& b) {
    return a.value == b.value || *a.value == *b.value;
  }
};
struct FillDataValue {
  std::optional<std::string> whole;
  std::vector<std::pair<std::string, std::string>> fields;  // (source, target)
  std::optional<std::string> rest;
  friend bool operator==(const FillDataValue&, const FillDataValue&) = default;
};
using AttrValueProjection = std::variant<NoValue, ExactValue, TemplateValue, PythonValueRef, FillDataValue>;

struct AttrProjection {
  std::string_view key;
  ast::HtmlAttrKind kind = ast::HtmlAttrKind::Static;
  std::optional<char32_t> quote_char;
  AttrValueProjection value;
  friend bool operator==(const AttrProjection&, const AttrProjection&) = default;
};

// The attributes of a start tag, and its attributes and comments in source
// order, are runs of the document's `attrs` and `start_tag_items`.
struct StartTagProjection {
  std::string_view name;
  std::uint32_t first_attr = 0;
  std::uint32_t attr_count = 0;
  std::uint32_t first_item = 0;
  std::uint32_t item_count = 0;
  bool is_self_closing = false;
  std::optional<std::string_view> foreign_source;  // the whole tag when it holds foreign parts
  friend bool operator==(const StartTagProjection&, const StartTagProjection&) = default;
};

// ---- bodies and documents ---------------------------------------------------------

struct EndTagProjection {
  std::string_view name;
  std::string_view source;                 // the whole end tag as written
  std::vector<std::string_view> comments;  // by start offset
  friend bool operator==(const EndTagProjection&, const EndTagProjection&) = default;
};

struct BodyItem {
  enum class Kind : std::uint8_t { Node, Expr, Text, TemplateComment };
  Kind kind = Kind::Text;
  // Node: the index of the node in `DocumentProjection::nodes`. Other kinds: 0.
  std::uint32_t node = 0;
  // Expr: the one-line listing of the expression's Python projection. Text:
  // the text node or foreign part as written. TemplateComment: the comment as
  // written. Node: empty.
  std::string_view text;
  friend bool operator==(const BodyItem&, const BodyItem&) = default;
};

struct GapLayout {
  enum class Kind : std::uint8_t { Structural, Exact };
  Kind kind = Kind::Exact;
  std::string_view text;  // Exact: the gap as written; Structural: empty
  friend bool operator==(const GapLayout&, const GapLayout&) = default;
};

// A body's items and gaps (one more gap than items) are runs of the
// document's `items` and `gaps`.
struct BodyProjection {
  std::uint32_t first_item = 0;
  std::uint32_t item_count = 0;
  std::uint32_t first_gap = 0;
  friend bool operator==(const BodyProjection&, const BodyProjection&) = default;
};

// A body-less (self-closing) element has neither an end tag nor a body.
struct NodeProjection {
  StartTagProjection start_tag;
  std::optional<EndTagProjection> end_tag;
  std::optional<std::uint32_t> body;  // index in `DocumentProjection::bodies`
  friend bool operator==(const NodeProjection&, const NodeProjection&) = default;
};

struct CommentProjection {
  CommentKind kind = CommentKind::Template;
  std::string_view content;
  friend bool operator==(const CommentProjection&, const CommentProjection&) = default;
};

// The records of a document lie in flat tables, the runs of a body or a start
// tag one after another, so that a projection takes a few allocations however
// many bodies and tags it has. The tables are filled in one deterministic
// order, so two documents are equal exactly when every table is.
struct DocumentProjection {
  std::vector<BodyProjection> bodies;  // bodies[0] is the document's body
  std::vector<NodeProjection> nodes;
  std::vector<CommentProjection> comments;  // sorted by kind, then content
  std::vector<BodyItem> items;
  std::vector<GapLayout> gaps;
  std::vector<AttrProjection> attrs;
  std::vector<StartTagItem> start_tag_items;
  // The memo of the Python values, when the caller gave none.
  std::shared_ptr<PythonProjectionMemo> own_memo;

  const BodyProjection& body() const { return bodies.front(); }
  std::span<const BodyItem> items_of(const BodyProjection& b) const { return {items.data() + b.first_item, b.item_count}; }
  std::span<const GapLayout> gaps_of(const BodyProjection& b) const {
    return {gaps.data() + b.first_gap, std::size_t{b.item_count} + 1};
  }
  std::span<const AttrProjection> attrs_of(const StartTagProjection& t) const {
    return {attrs.data() + t.first_attr, t.attr_count};
  }
  std::span<const StartTagItem> items_of(const StartTagProjection& t) const {
    return {start_tag_items.data() + t.first_item, t.item_count};
  }
  friend bool operator==(const DocumentProjection& a, const DocumentProjection& b) {
    return a.bodies == b.bodies && a.nodes == b.nodes && a.items == b.items && a.gaps == b.gaps &&
           a.attrs == b.attrs && a.start_tag_items == b.start_tag_items && a.comments == b.comments;
  }
};

inline bool operator==(const TemplateValue& a, const TemplateValue& b) {
  return a.prefix == b.prefix && a.suffix == b.suffix && *a.document == *b.document;
}

// ---- errors -----------------------------------------------------------------------

struct ProjectionError {
  enum class Kind : std::uint8_t {
    ParseFailed,    // message
    InvalidSpan,    // what, start, end, source_length
    TokenMismatch,  // what, start, end
    ItemsOverlap,   // start (the offending item's start)
    UnclaimedGap,   // start, end
    Changed,        // before, after
    PythonFailed,   // what, message
  };
  Kind kind = Kind::ParseFailed;
  std::string_view what;  // a fixed name of the failing token or value
  std::string message;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t source_length = 0;
  std::string before;
  std::string after;

  // The text a failure shows, e.g. "unclaimed non-whitespace source in body gap 3..5".
  std::string display() const;
};

template <class T>
using ProjectionResult = Result<T, ProjectionError>;

// ---- operations ---------------------------------------------------------------------

// The projection of `text` parsed with `options` (the plain parse for default
// options, the projected parse otherwise; Python expressions, no user rules).
// `memo`, when given, keeps the Python projections of the call (value_projection.h).
ProjectionResult<DocumentProjection> build_contract_projection(std::string_view text,
                                                               const ast::ParseOptions& options,
                                                               PythonProjectionMemo* memo = nullptr);

// The projection of one body [body_start, body_end) of `source` and of
// everything inside it: bodies[0] of the result is that body, its comment
// list is empty. `mode` is the owner's body mode (`TopLevel` for a
// document), `parent` the owner's name as written, `comments` the
// document's whole comment list.
ProjectionResult<DocumentProjection> build_body_projection(std::string_view source,
                                                           const ast::ElementList& elements,
                                                           std::uint64_t body_start, std::uint64_t body_end,
                                                           BodyMode mode, std::optional<std::string_view> parent,
                                                           std::span<const ast::Comment> comments,
                                                           PythonProjectionMemo* memo = nullptr,
                                                           BodyLayoutSource* layouts = nullptr);

// The same for an already parsed template of `text`. `layouts`, when given,
// classifies the bodies of `tree` (and of no other tree).
ProjectionResult<DocumentProjection> project_document(std::string_view text, const ast::Template& tree,
                                                      PythonProjectionMemo* memo = nullptr,
                                                      BodyLayoutSource* layouts = nullptr);

// The failure of `build_contract_projection` when its text does not parse.
ProjectionError projection_parse_failed(const Error& e);

// The multi-line debug listing of a projection, as a difference is reported;
// a listing longer than `limit` bytes is cut there and says so in its last line.
std::string debug_listing(const DocumentProjection& projection, std::size_t limit = std::string::npos);
// The one-line form of the same listing.
std::string debug_line(const DocumentProjection& projection);

// The listings of a difference are indented four spaces per level, so a
// deeply nested page lists in far more bytes than it has; each listing in a
// report stops at this many bytes.
inline constexpr std::size_t kChangedListingLimit = 1 << 20;

// The `Changed` error of two projections (before: `a`, after: `b`), each
// listing cut at kChangedListingLimit.
ProjectionError projection_changed(const DocumentProjection& a, const DocumentProjection& b);

}  // namespace zelvo::template_format
