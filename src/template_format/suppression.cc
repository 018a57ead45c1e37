/*
 * Turns formatter directives found in comments into byte ranges that edits must leave alone. The
 * spelling of a comment gives a directive, which steps an on/off state or reports misuse. For a
 * start tag, attributes and comments are walked together in source order, carrying that state
 * along and appending ranges shifted by the caller's base. Those ranges may overlap or touch until
 * they are sorted and merged. The text under a list of ranges can then be copied out, which fails
 * if a range does not fit the source.
 */
#include "template_format/suppression.h"

#include <algorithm>

#include "common/sorting.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "template_format/nested_templates.h"

namespace zelvo::template_format {

// Inner spacing and letter case count: "fmt:off" gives None and is treated as an ordinary comment,
// with no error.
Directive directive_of(std::string_view comment_value) {
  std::string_view t = unicode::trim_white_space(comment_value);
  if (t == "fmt: off") return Directive::Off;
  if (t == "fmt: on") return Directive::On;
  if (t == "fmt: skip") return Directive::Skip;
  return Directive::None;
}

FormatResult<bool> apply_directive(const ast::Comment& comment, std::uint64_t base, bool enabled) {
  std::uint64_t a = comment.token.start_index + base, b = comment.token.end_index + base;
  switch (directive_of(comment.value.content)) {
    case Directive::Off:
      if (!enabled) {
        return fail(suppression_error(
            "nested 'fmt: off' directives are not allowed in an inherited disabled scope", a, b));
      }
      return false;
    case Directive::On:
      if (enabled) {
        return fail(suppression_error(
            "'fmt: on' has no matching or inherited 'fmt: off' in this formatter scope", a, b));
      }
      return true;
    default:
      // Skip and None leave the state as it was; finding a skip's target is the caller's work.
      return enabled;
  }
}

FormatStatus plan_start_tag_suppression(const ast::HtmlStartTag& tag, std::uint64_t base, bool enabled,
                                        std::vector<ProtectedRange>& out, std::vector<std::uint8_t>& flags) {
  // Sized before the early return and the walk, which writes flags by attribute index.
  flags.assign(tag.attrs.size(), enabled);
  // Without comments there is no directive: every attribute keeps the state
  // the tag starts in, and an enabled tag protects nothing.
  if (enabled && tag.comments().empty()) return {};
  // Exactly one of `attr` and `comment` is set; `attr_index` has meaning only with `attr`.
  struct Item {
    std::uint64_t start, end;
    const ast::HtmlAttr* attr;    // or
    const ast::Comment* comment;
    std::size_t attr_index;
  };
  std::vector<Item> items;
  items.reserve(tag.attrs.size() + tag.comments().size());
  for (std::size_t i = 0; i < tag.attrs.size(); ++i) {
    const ast::HtmlAttr& a = tag.attrs[i];
    items.push_back({a.token.start_index, a.token.end_index, &a, nullptr, i});
  }
  for (const ast::Comment& c : tag.comments()) {
    items.push_back({c.token.start_index, c.token.end_index, nullptr, &c, 0});
  }
  // Attributes and comments come from two lists, but the state and `previous` need them in source
  // order.
  stable_sort_unless_sorted(items.begin(), items.end(),
                   [](const Item& x, const Item& y) { return x.start < y.start; });

  // The first attribute item at or after each position, for "fmt: skip".
  std::vector<std::size_t> next_attribute(items.size() + 1, items.size());
  // Filled backwards: attribute, comment, comment, attribute gives 0, 3, 3, 3, 4. The extra last
  // slot means "none" and makes reading k + 1 valid for the last item.
  for (std::size_t k = items.size(); k-- > 0;) {
    next_attribute[k] = items[k].attr ? k : next_attribute[k + 1];
  }
  auto protect = [&](std::uint64_t a, std::uint64_t b, std::uint8_t kind) {
    out.push_back({a + base, b + base, kind});
  };
  bool state = enabled;
  std::uint64_t previous = tag.name().end_index;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const Item& item = items[k];
    // Tested before the item changes the state, so the gap before "fmt: on" is still protected and
    // the gap before "fmt: off" is not.
    if (!state) protect(previous, item.start, kProtectedDisabled);
    if (item.attr) {
      flags[item.attr_index] = state;
      if (!state) {
        const ast::HtmlAttr& a = *item.attr;
        // The nested template text gets no range here; the bytes around it, from the key to the
        // attribute's end, do.
        if (a.kind == ast::HtmlAttrKind::Template && a.inner_value()) {
          NestedText nested = nested_template_text(a.inner_value()->content);
          std::uint64_t s = a.inner_value()->start_index + nested.offset;
          protect(item.start, s, kProtectedDisabled);
          protect(s + nested.text.size(), item.end, kProtectedDisabled);
        } else {
          protect(item.start, item.end, kProtectedDisabled);
        }
      }
    } else {
      const ast::Comment& c = *item.comment;
      switch (directive_of(c.value.content)) {
        case Directive::Off:
        case Directive::On: {
          ZELVO_TRY(state, apply_directive(c, base, state));
          break;
        }
        case Directive::Skip: {
          std::size_t j = next_attribute[k + 1];
          const Item* target = j < items.size() ? &items[j] : nullptr;
          if (!target) {
            return fail(suppression_error(
                "'fmt: skip' inside a start tag must be followed by an attribute",
                c.token.start_index + base, c.token.end_index + base));
          }
          protect(target->start, target->end, kProtectedSkip);
          break;
        }
        case Directive::None:
          if (!state) protect(item.start, item.end, kProtectedDisabled);
          break;
      }
    }
    previous = item.end;
  }
  if (!state) {
    // The last gap stops before ">" or "/>". In `<p a >` the tag ends at 6, so 4..5 is protected.
    std::uint64_t delimiter = tag.is_self_closing ? 2 : 1;
    std::uint64_t close = tag.token.end_index >= delimiter ? tag.token.end_index - delimiter : 0;
    protect(previous, std::max(previous, close), kProtectedDisabled);
  }
  return {};
}

FormatResult<std::vector<std::string>> collect_protected_texts(
    std::string_view text, const std::vector<ProtectedRange>& ranges) {
  std::vector<std::string> out;
  out.reserve(ranges.size());
  for (const ProtectedRange& r : ranges) {
    // The order and size tests come first, so boundaries are looked up only for positions within
    // the text.
    if (r.start > r.end || r.end > text.size() || !utf8::is_boundary(text, r.start) ||
        !utf8::is_boundary(text, r.end)) {
      return fail(span_mismatch_error("protected formatter range is not valid UTF-8 source",
                                      r.start, r.end));
    }
    out.emplace_back(text.substr(r.start, r.end - r.start));
  }
  return out;
}

void merge_protected_ranges(std::vector<ProtectedRange>& ranges) {
  stable_sort_unless_sorted(ranges.begin(), ranges.end(), [](const ProtectedRange& a, const ProtectedRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<ProtectedRange> merged;
  merged.reserve(ranges.size());
  for (const ProtectedRange& r : ranges) {
    // Strictly greater, so touching ranges join: 3..5 and 5..8 become 3..8.
    if (merged.empty() || r.start > merged.back().end) {
      merged.push_back(r);
      continue;
    }
    ProtectedRange& last = merged.back();
    // The piece that reaches furthest decides the kind of the merged range.
    if (r.end > last.end) {
      last.end = r.end;
      last.kind = r.kind;
    } else if (r.end == last.end) {
      last.kind = last.kind & r.kind;
    }
  }
  ranges = std::move(merged);
}

}  // namespace zelvo::template_format
