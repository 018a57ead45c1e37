// Comment association and the markup comment inventory.
//
// Every planning pass maps all comments of the parsed text by (start, end,
// kind) and ties each template comment to the place where it stands: a body
// item next to it, a body or start tag as a whole, an end tag, or an attribute
// value. A template comment that no step of the walk claims fails the pass.
// The inventory (kind and text of every template and HTML comment) is what the
// verification compares between input and output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "template_ast/ast.h"
#include "template_format/format_error.h"

namespace zelvo::template_format {

enum class CommentKind : std::uint8_t { Template = 0, Html = 1, Python = 2 };

// `Template` for "{#...", `Html` for "<!--...", else `Python`.
CommentKind comment_kind(std::string_view text);

enum class CommentPlacement : std::uint8_t {
  Unassociated = 0,
  InitialHtml = 1,
  InitialPython = 2,
  LeadingNode = 3,
  TrailingNode = 4,
  OwnLine = 5,
  LeadingAttribute = 6,
  TrailingAttribute = 7,
  OwnLineInStartTag = 8,
  EndTag = 9,
  InAttributeValue = 10,
};

struct CommentAssociation {
  std::optional<SourceRange> owner;
  std::optional<SourceRange> anchor;
  std::string content;
  CommentKind kind = CommentKind::Template;
  CommentPlacement placement = CommentPlacement::Unassociated;
};

struct CommentKey {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  CommentKind kind = CommentKind::Template;
  friend bool operator==(const CommentKey&, const CommentKey&) = default;
};

struct CommentKeyHash {
  std::size_t operator()(const CommentKey& k) const noexcept {
    std::uint64_t h = k.start * 0x9E3779B97F4A7C15ULL;
    h ^= (k.end + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2));
    h ^= static_cast<std::uint64_t>(k.kind) * 0xC2B2AE3D27D4EB4FULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

using CommentAssociationMap = std::unordered_map<CommentKey, CommentAssociation, CommentKeyHash>;

// The map of every comment of a parsed text (`source` is the text that was
// parsed; comment tokens index it). A token that does not match the source
// fails with "comment span does not match its source content".
FormatResult<CommentAssociationMap> build_comment_map(std::string_view source,
                                                      std::span<const ast::Comment> comments);

// The span of an element: start tag to end tag for a node with a body, else
// its token.
SourceRange element_span(const ast::TemplateElement& element);

// The template comments of a parsed template ("{#" ... "#}"), sorted by (start,
// end), each range once: built once per template so that every body finds its
// own comments by bisection instead of scanning the whole list.
std::vector<const ast::Comment*> sorted_template_comments(std::span<const ast::Comment> comments);

// The template comments standing directly in a body [start, end): inside no
// element span of `elements`, sorted by start. `sorted` comes from
// `sorted_template_comments`.
std::vector<const ast::Comment*> body_template_comments(const std::vector<const ast::Comment*>& sorted,
                                                        const ast::ElementList& elements,
                                                        std::uint64_t start, std::uint64_t end);

// Records one comment's placement, replacing an earlier one. Fails when the map
// does not hold the comment.
FormatStatus associate_comment(CommentAssociationMap& map, const ast::Comment& comment,
                               std::uint64_t base, CommentPlacement placement, SourceRange owner,
                               std::optional<SourceRange> anchor);

// Places the template comments standing in a body [start, end) (local offsets)
// next to their neighbours.
FormatStatus associate_body_comments(CommentAssociationMap& map, std::string_view root,
                                     const std::vector<const ast::Comment*>& body_comments,
                                     const ast::ElementList& elements,
                                     std::uint64_t start, std::uint64_t end, std::uint64_t base);

// Places a start tag's comments and the template comments of its attribute values.
FormatStatus associate_start_tag_comments(CommentAssociationMap& map, std::string_view root,
                                          const ast::HtmlStartTag& tag, std::uint64_t base);

// The number of entries still `Unassociated`.
std::size_t count_unassociated(const CommentAssociationMap& map);

using CommentInventory = std::vector<std::pair<CommentKind, std::string>>;

// (kind, text) of every template and HTML comment, sorted by kind and then by
// text bytes.
CommentInventory build_comment_inventory(const CommentAssociationMap& map);

inline bool comment_inventories_equal(const CommentInventory& a, const CommentInventory& b) {
  return a == b;
}

}  // namespace zelvo::template_format
