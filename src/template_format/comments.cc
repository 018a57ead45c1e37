/*
 * Ties the comments of a parsed text to the markup around them. `build_comment_map` comes first:
 * it enters each comment under its absolute offsets, with template comments still `Unassociated`,
 * and the associate functions then look those entries up and fill in owner, anchor and placement.
 * For a body, `sorted_template_comments` gives one ordered list per template,
 * `body_template_comments` picks what stands directly in the body, and `associate_body_comments`
 * places the result. The tree's offsets may be local, so a base is added wherever the map or the
 * root text is touched.
 */
#include "template_format/comments.h"

#include <algorithm>

#include "common/line_endings.h"
#include "common/sorting.h"
#include "common/utf8.h"

namespace zelvo::template_format {
namespace {

// Vertical tab is not in the set, unlike with std::isspace, and the locale plays no part.
bool is_layout_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// True for an empty view, so a comment that touches the next element still counts as leading it.
bool all_layout_space(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_layout_space);
}

bool has_line_break(std::string_view s) { return find_line_break(s) != std::string_view::npos; }

bool is_template_comment_text(std::string_view text) {
  return text.size() >= 2 && text.substr(0, 2) == "{#";
}

bool whitespace_only_text(const ast::TemplateElement& e) {
  const ast::Text* t = ast::payload<ast::Text>(e);
  return t && all_layout_space(t->token.content);
}

SourceRange token_range(const ast::Token& t) { return {t.start_index, t.end_index}; }

// The root text [a, b), or an empty view when the range is not in the text.
std::string_view slice(std::string_view text, std::uint64_t a, std::uint64_t b) {
  // Tested first, so that the subtraction below cannot wrap and substr cannot throw.
  if (a > b || b > text.size()) return {};
  return text.substr(a, b - a);
}

// The last span ending at or before `start` and the first span starting at or
// after `end`, among disjoint spans in document order (whose ends increase
// with their starts).
std::pair<const SourceRange*, const SourceRange*> neighbours(const std::vector<SourceRange>& spans,
                                                            std::uint64_t start, std::uint64_t end) {
  // Finds the first span whose end lies past `start`; the one before it is the answer. With spans
  // [0, 5) and [5, 9) and a start of 5, the second span is found and [0, 5) becomes `prev`, so a
  // touching span counts.
  auto after_prev = std::upper_bound(spans.begin(), spans.end(), start,
                                     [](std::uint64_t p, const SourceRange& r) { return p < r.end; });
  const SourceRange* prev = after_prev == spans.begin() ? nullptr : &*(after_prev - 1);
  auto next_it = std::lower_bound(spans.begin(), spans.end(), end,
                                  [](const SourceRange& r, std::uint64_t p) { return r.start < p; });
  const SourceRange* next = next_it == spans.end() ? nullptr : &*next_it;
  return {prev, next};
}

}  // namespace

CommentKind comment_kind(std::string_view text) {
  if (is_template_comment_text(text)) return CommentKind::Template;
  if (text.size() >= 4 && text.substr(0, 4) == "<!--") return CommentKind::Html;
  return CommentKind::Python;
}

FormatResult<CommentAssociationMap> build_comment_map(std::string_view source,
                                                      std::span<const ast::Comment> comments) {
  CommentAssociationMap map;
  map.reserve(comments.size());
  for (const ast::Comment& c : comments) {
    const ast::Token& t = c.token;
    std::string_view text = t.content;
    // The two range tests must come first: a reversed range would wrap in the subtraction, and
    // substr throws for a start past the end. One bad token fails the whole build, so no partial
    // map gets out.
    if (t.start_index > t.end_index || t.end_index > source.size() ||
        !utf8::is_boundary(source, t.start_index) || !utf8::is_boundary(source, t.end_index) ||
        t.end_index - t.start_index != text.size() ||
        source.substr(t.start_index, text.size()) != text) {
      return fail(span_mismatch_error("comment span does not match its source content",
                                      t.start_index, t.end_index));
    }
    CommentKind kind = comment_kind(text);
    CommentKey key{t.start_index, t.end_index, kind};
    // A repeated comment keeps its first entry. Its text cannot differ, since both were just
    // compared with the same source range.
    if (map.find(key) != map.end()) continue;
    CommentAssociation a;
    a.content = std::string(text);
    a.kind = kind;
    // Only template comments start as `Unassociated`, so the count of leftovers never includes an
    // HTML or Python comment that nobody placed.
    a.placement = kind == CommentKind::Template ? CommentPlacement::Unassociated
                  : kind == CommentKind::Html   ? CommentPlacement::InitialHtml
                                                : CommentPlacement::InitialPython;
    map.emplace(key, std::move(a));
  }
  return map;
}

// For a node with a body the span also covers everything nested in it, which lets callers skip a
// whole subtree by its end offset.
SourceRange element_span(const ast::TemplateElement& element) {
  if (const ast::Node* node = ast::node_of(element)) {
    if (const auto* wb = ast::get_if<ast::NodeWithBody>(node)) {
      return {wb->start_tag.token.start_index, wb->end_tag.token.end_index};
    }
    const auto& sc = ast::get<ast::NodeSelfClosing>(*node);
    return token_range(sc.start_tag.token);
  }
  if (const ast::Expr* e = ast::payload<ast::Expr>(element)) return token_range(e->token);
  if (const ast::Text* t = ast::payload<ast::Text>(element)) return token_range(t->token);
  // Relies on foreign source being the one kind left once nodes, expressions and texts are ruled
  // out; the pointer is not tested.
  return token_range(ast::payload<ast::ForeignSourcePart>(element)->token);
}

std::vector<const ast::Comment*> sorted_template_comments(std::span<const ast::Comment> comments) {
  std::vector<const ast::Comment*> out;
  for (const ast::Comment& c : comments) {
    if (is_template_comment_text(c.token.content)) out.push_back(&c);
  }
  stable_sort_unless_sorted(out.begin(), out.end(), [](const ast::Comment* a, const ast::Comment* b) {
    if (a->token.start_index != b->token.start_index) return a->token.start_index < b->token.start_index;
    return a->token.end_index < b->token.end_index;
  });
  // std::unique drops only adjacent repeats, which is why the sort above also orders by end. Of
  // equal ranges the first in the parser's order stays, as the sort is stable.
  out.erase(std::unique(out.begin(), out.end(),
                        [](const ast::Comment* a, const ast::Comment* b) {
                          return a->token.start_index == b->token.start_index &&
                                 a->token.end_index == b->token.end_index;
                        }),
            out.end());
  return out;
}

// Walks elements and comments together with one cursor, so `elements` must be in document order.
std::vector<const ast::Comment*> body_template_comments(
    const std::vector<const ast::Comment*>& sorted, const ast::ElementList& elements,
    std::uint64_t start, std::uint64_t end) {
  std::vector<const ast::Comment*> out;
  auto first_at = [&](std::uint64_t offset) {
    return std::lower_bound(sorted.begin(), sorted.end(), offset,
                            [](const ast::Comment* c, std::uint64_t p) { return c->token.start_index < p; });
  };
  auto it = first_at(start);
  // Saves computing the element spans of a body that holds no comment at all.
  if (it == sorted.end() || (*it)->token.start_index >= end) return out;
  auto take_before = [&](std::uint64_t limit) {
    for (; it != sorted.end() && (*it)->token.start_index < limit; ++it) {
      // A comment that starts in the body but ends past it is passed over without being returned.
      if ((*it)->token.end_index <= end) out.push_back(*it);
    }
  };
  for (const ast::TemplateElement& element : elements) {
    SourceRange span = element_span(element);
    take_before(span.start);
    // Comments inside the element belong to its own body and tags (a comment
    // never straddles an element's edge in a parsed template).
    if (it != sorted.end() && (*it)->token.start_index < span.end) it = first_at(span.end);
  }
  take_before(end);
  return out;
}

FormatStatus associate_comment(CommentAssociationMap& map, const ast::Comment& comment,
                               std::uint64_t base, CommentPlacement placement, SourceRange owner,
                               std::optional<SourceRange> anchor) {
  // The map is keyed by root offsets while the comment may carry local ones: a comment at [4, 12)
  // with a base of 100 is looked up as [104, 112).
  CommentKey key{comment.token.start_index + base, comment.token.end_index + base,
                 comment_kind(comment.token.content)};
  auto found = map.find(key);
  if (found == map.end()) {
    return fail(invariant_error("formatter comment association did not match the parser inventory"));
  }
  found->second.owner = owner;
  found->second.anchor = anchor;
  found->second.placement = placement;
  return {};
}

FormatStatus associate_body_comments(CommentAssociationMap& map, std::string_view root,
                                     const std::vector<const ast::Comment*>& body_comments,
                                     const ast::ElementList& elements,
                                     std::uint64_t start, std::uint64_t end, std::uint64_t base) {
  if (body_comments.empty()) return {};
  std::vector<SourceRange> content;
  content.reserve(elements.size());
  for (const ast::TemplateElement& e : elements) {
    // Whitespace text must not count as a neighbour, or the blank run before a comment would be
    // taken for its anchor in place of the real element.
    if (!whitespace_only_text(e)) content.push_back(element_span(e));
  }
  SourceRange owner{start + base, end + base};
  for (const ast::Comment* c : body_comments) {
    std::uint64_t cs = c->token.start_index, ce = c->token.end_index;
    auto [prev, next] = neighbours(content, cs, ce);
    CommentPlacement placement = CommentPlacement::OwnLine;
    std::optional<SourceRange> anchor;
    // Trailing is tried first and asks only for the same line, so in `<a/> {# x #} {# y #}` both
    // comments trail the node, although x stands between it and y.
    if (prev && !has_line_break(slice(root, prev->end + base, cs + base))) {
      placement = CommentPlacement::TrailingNode;
      anchor = SourceRange{prev->start + base, prev->end + base};
    } else if (next && all_layout_space(slice(root, ce + base, next->start + base))) {
      // Leading allows line breaks but nothing except whitespace in between. In `{# x #}`, `{# y
      // #}` and `<a/>` on three lines, y leads the node, while x has y in its way and stays
      // `OwnLine` without an anchor.
      placement = CommentPlacement::LeadingNode;
      anchor = SourceRange{next->start + base, next->end + base};
    }
    ZELVO_TRY_VOID(associate_comment(map, *c, base, placement, owner, anchor));
  }
  return {};
}

FormatStatus associate_start_tag_comments(CommentAssociationMap& map, std::string_view root,
                                          const ast::HtmlStartTag& tag, std::uint64_t base) {
  SourceRange owner{tag.token.start_index + base, tag.token.end_index + base};
  const auto& attrs = tag.attrs;
  // The attribute spans serve the tag's own comments; most tags have none.
  std::vector<SourceRange> spans;
  if (!tag.comments().empty()) {
    spans.reserve(attrs.size());
    for (const ast::HtmlAttr& a : attrs) spans.push_back(token_range(a.token));
  }
  for (const ast::Comment& c : tag.comments()) {
    // The same two tests as for bodies, with attributes as neighbours; the bisection needs `attrs`
    // in source order.
    auto [prev, next] = neighbours(spans, c.token.start_index, c.token.end_index);
    CommentPlacement placement = CommentPlacement::OwnLineInStartTag;
    std::optional<SourceRange> anchor;
    if (prev && !has_line_break(slice(root, prev->end + base, c.token.start_index + base))) {
      placement = CommentPlacement::TrailingAttribute;
      anchor = SourceRange{prev->start + base, prev->end + base};
    } else if (next && all_layout_space(slice(root, c.token.end_index + base, next->start + base))) {
      placement = CommentPlacement::LeadingAttribute;
      anchor = SourceRange{next->start + base, next->end + base};
    }
    ZELVO_TRY_VOID(associate_comment(map, c, base, placement, owner, anchor));
  }
  for (const ast::HtmlAttr& a : attrs) {
    for (const ast::Comment& c : a.comments()) {
      if (!is_template_comment_text(c.token.content)) continue;
      auto found = map.find(CommentKey{c.token.start_index + base, c.token.end_index + base,
                                       CommentKind::Template});
      if (found == map.end()) {
        return fail(invariant_error(
            "formatter attribute comment did not match the parser inventory"));
      }
      // An entry that already has a placement keeps it, so this step only fills in comments nobody
      // has claimed yet.
      if (found->second.placement == CommentPlacement::Unassociated) {
        SourceRange r{a.token.start_index + base, a.token.end_index + base};
        found->second.owner = r;
        found->second.anchor = r;
        found->second.placement = CommentPlacement::InAttributeValue;
      }
    }
  }
  return {};
}

std::size_t count_unassociated(const CommentAssociationMap& map) {
  std::size_t n = 0;
  for (const auto& [key, a] : map) n += a.placement == CommentPlacement::Unassociated;
  return n;
}

CommentInventory build_comment_inventory(const CommentAssociationMap& map) {
  CommentInventory out;
  for (const auto& [key, a] : map) {
    // Python comments are left out, so a change in them does not show when two inventories are
    // compared.
    if (a.kind != CommentKind::Python) out.emplace_back(a.kind, a.content);
  }
  // The map iterates in no fixed order, so two equal sets of comments compare equal only after
  // sorting. Repeated texts stay as separate entries, which makes the comparison count them too.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zelvo::template_format
