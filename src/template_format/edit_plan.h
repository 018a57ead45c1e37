// The plan of one formatting pass and the edit records.
//
// The planning steps never change text: they fill one `EditPlan` per pass, and
// the pass loop turns it into `FormatEdit`s. Every planned edit enters an edit
// list through `push_format_edit`, which drops edits that change nothing or
// touch protected bytes. All offsets are byte offsets into the complete text of
// the current pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/utf8.h"
#include "python_syntax/unicode_version.h"
#include "template_ast/ast.h"
#include "template_format/comments.h"
#include "template_format/format_error.h"
#include "template_grammar/parse_error.h"

namespace zelvo::template_format {

// Replace [start, end) with `replacement`; start == end is an insertion.
struct FormatEdit {
  std::string replacement;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const FormatEdit&, const FormatEdit&) = default;
};

// A whitespace-only gap of a body that becomes one line ending and `indent`
// spaces.
struct LineBreak {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t indent = 0;
  friend bool operator==(const LineBreak&, const LineBreak&) = default;
};

enum : std::uint8_t {
  kProtectedDisabled = 0,  // inside "fmt: off" ... "fmt: on", or foreign source
  kProtectedSkip = 1,      // the target of "fmt: skip"
};

// Bytes no edit may touch.
struct ProtectedRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint8_t kind = kProtectedDisabled;
  friend bool operator==(const ProtectedRange&, const ProtectedRange&) = default;
};

// An attribute or a comment inside a start tag.
struct LayoutItem {
  struct Attribute {
    std::optional<SourceRange> value;  // the value as written, quotes included
    SourceRange span;
    SourceRange key;
  };
  struct Comment {
    SourceRange span;
  };
  std::variant<Attribute, Comment> item;

  SourceRange span() const {
    return std::visit([](const auto& v) { return v.span; }, item);
  }
};

// One start tag whose spacing the formatter owns.
struct LayoutGroup {
  // (end of the start tag, end of the end tag) when the end tag follows the
  // start tag directly.
  std::optional<SourceRange> empty_body_end_tag;
  // The tag's items, sorted by start: `item_count` items of the plan's
  // `layout_items` from `first_item` on.
  std::size_t first_item = 0;
  std::size_t item_count = 0;
  std::uint64_t tag_start = 0;
  std::uint64_t tag_end = 0;
  std::uint64_t name_start = 0;
  std::uint64_t name_end = 0;
  std::uint64_t close_start = 0;  // ">" or "/>"
  std::uint64_t close_end = 0;
  std::uint64_t indent = 0;
};

enum class EmbeddedLanguage : std::uint8_t { JavaScript = 0, Css = 1, Unsupported = 2 };
enum class EmbeddedElement : std::uint8_t { Script = 0, Style = 1 };

// The body of a `script` or `style` element.
struct EmbeddedRegion {
  std::uint64_t start = 0;  // just after the start tag's ">"
  std::uint64_t end = 0;    // the end tag's "<"
  std::uint64_t indent = 0;
  EmbeddedLanguage language = EmbeddedLanguage::JavaScript;
  EmbeddedElement element_kind = EmbeddedElement::Script;
  std::uint8_t interpolation = 0;  // 1 when a direct child is a template expression
  friend bool operator==(const EmbeddedRegion&, const EmbeddedRegion&) = default;
};

struct EditPlan {
  std::vector<LayoutGroup> layout_groups;  // by tag_start
  std::vector<LayoutItem> layout_items;    // of every layout group, one run per group
  std::vector<LineBreak> line_breaks;      // by start
  std::vector<FormatEdit> edits;           // direct edits (Python regions), by start
  // Direct edits planned that would leave their text as it is: dropped at
  // once, but counted in the pass limit as every planned edit is.
  std::uint64_t unchanged_edits = 0;
  std::vector<ProtectedRange> protected_ranges;  // sorted by (start, end) and merged
  std::vector<EmbeddedRegion> embedded_regions;  // walk order
  std::vector<std::string> verbatim_bodies;      // walk order
  CommentAssociationMap comments;

  std::span<const LayoutItem> items_of(const LayoutGroup& group) const {
    return {layout_items.data() + group.first_item, group.item_count};
  }
};

// The formatter's own parse: the plain parse with a Python language handle when
// `options` are the defaults, else the projected parse; never user tag rules.
// Names in expressions are read by the character database `unicode` (that of
// the interpreter the caller runs in).
grammar::ParseResult<ast::Template> parse_for_formatter(
    std::string_view text, const ast::ParseOptions& options,
    python::UnicodeVersion unicode = python::kNewestUnicode);

// True when an insertion at `p`, or a replacement of [start, end), touches a
// protected range: an insertion strictly inside one or at the end of a
// disabled one; a replacement overlapping one. `protected_ranges` is sorted
// and merged, as a finished plan holds it.
bool touches_protected(const std::vector<ProtectedRange>& protected_ranges, std::uint64_t start,
                       std::uint64_t end);

// Appends (start, end, replacement) to `edits` unless it changes nothing or
// touches protected bytes. A reversed range or one off a character boundary of
// `text` fails.
FormatStatus push_format_edit_checked(std::vector<FormatEdit>& edits, std::string_view text,
                                      const std::vector<ProtectedRange>& protected_ranges, std::uint64_t start,
                                      std::uint64_t end, std::string_view replacement);
// Most planned edits change nothing: those are dropped here, inline.
inline FormatStatus push_format_edit(std::vector<FormatEdit>& edits, std::string_view text,
                                     const std::vector<ProtectedRange>& protected_ranges, std::uint64_t start,
                                     std::uint64_t end, std::string_view replacement) {
  if (start <= end && end <= text.size() && end - start == replacement.size() && utf8::is_boundary(text, start) &&
      utf8::is_boundary(text, end) && text.substr(start, end - start) == replacement) {
    return {};
  }
  return push_format_edit_checked(edits, text, protected_ranges, start, end, replacement);
}

}  // namespace zelvo::template_format
