#include "template_format/start_tag_layout.h"

#include <string>

#include "common/utf8.h"

namespace zelvo::template_format {
namespace {

// An item's one-line form, measured: its width in characters and whether it
// holds a line break.
struct ItemMeasure {
  std::uint64_t width = 0;
  bool line_break = false;
};

[[gnu::noinline]] FormatError range_error(std::uint64_t start, std::uint64_t end) {
  return span_mismatch_error("formatter source span is not on UTF-8 boundaries", start, end);
}

// Every range is read through here: the test is inline, and only a failure
// builds a status.
[[gnu::always_inline]] inline FormatResult<std::string_view> read_range(std::string_view text, std::uint64_t start,
                                                                        std::uint64_t end) {
  if (start > end || end > text.size() || !utf8::is_boundary(text, start) || !utf8::is_boundary(text, end))
      [[unlikely]] {
    return fail(range_error(start, end));
  }
  return text.substr(start, end - start);
}

[[gnu::always_inline]] inline FormatResult<std::string_view> read_range(std::string_view text, SourceRange r) {
  return read_range(text, r.start, r.end);
}

// One sweep over `part`: its characters and whether one is a line break.
void add(ItemMeasure& m, std::string_view part) {
  std::uint64_t width = 0;
  bool line_break = false;
  for (const char c : part) {
    width += !utf8::is_continuation(static_cast<unsigned char>(c));
    line_break |= c == '\n' || c == '\r';
  }
  m.width += width;
  m.line_break = m.line_break || line_break;
}

FormatResult<ItemMeasure> measure_item(std::string_view text, const LayoutItem& item,
                                       const std::vector<ProtectedRange>& protected_ranges) {
  ItemMeasure m;
  const auto* attr = std::get_if<LayoutItem::Attribute>(&item.item);
  if (!attr || !attr->value || touches_protected(protected_ranges, attr->key.end, attr->value->start)) {
    ZELVO_TRY(std::string_view span, read_range(text, item.span()));
    add(m, span);
    return m;
  }
  ZELVO_TRY(std::string_view key, read_range(text, attr->key));
  ZELVO_TRY(std::string_view value, read_range(text, *attr->value));
  add(m, key);
  m.width += 1;  // "="
  add(m, value);
  return m;
}

}  // namespace

FormatStatus layout_start_tag(std::string_view text, const LayoutGroup& group, std::span<const LayoutItem> items,
                              const std::vector<ProtectedRange>& protected_ranges,
                              std::string_view newline, std::vector<FormatEdit>& edits) {
  // The items are measured once: whether one holds a line break, whether one
  // is wider than 50 characters, and their total width.
  bool multi_line = false, wide_item = false;
  std::uint64_t items_width = 0;
  for (const LayoutItem& item : items) {
    ZELVO_TRY(ItemMeasure m, measure_item(text, item, protected_ranges));
    multi_line = multi_line || m.line_break;
    wide_item = wide_item || m.width > 50;
    items_width += m.width;
  }
  if (!multi_line && items.size() >= 2) multi_line = wide_item;
  // The prefix, the closing delimiter and a directly following end tag are
  // checked whatever the mode.
  ZELVO_TRY(std::string_view prefix, read_range(text, group.tag_start, group.name_end));
  ZELVO_TRY(std::string_view close, read_range(text, group.close_start, group.close_end));
  std::string_view end_tag;
  if (group.empty_body_end_tag) {
    ZELVO_TRY(end_tag, read_range(text, *group.empty_body_end_tag));
  }
  // "/>" directly after an unquoted value would read as part of the value
  // (`a=b/>`), so a self-closing tag keeps one blank there on a single line.
  bool blank_before_close = false;
  if (!items.empty() && group.close_end - group.close_start == 2) {
    const auto* last = std::get_if<LayoutItem::Attribute>(&items.back().item);
    if (last && last->value && last->value->start < text.size()) {
      char first = text[last->value->start];
      blank_before_close = first != '"' && first != '\'';
    }
  }
  if (!multi_line) {
    std::uint64_t width = group.indent + items.size() + (blank_before_close ? 1 : 0);
    width += items_width;
    width += utf8::count_chars(prefix) + utf8::count_chars(close) + utf8::count_chars(end_tag);
    multi_line = width > kLineWidth;
  }

  for (const LayoutItem& item : items) {
    const auto* attr = std::get_if<LayoutItem::Attribute>(&item.item);
    if (attr && attr->value) {
      ZELVO_TRY_VOID(push_format_edit(edits, text, protected_ranges, attr->key.end,
                                      attr->value->start, "="));
    }
  }

  std::string sep = " ";
  std::string closing = blank_before_close ? " " : "";
  if (multi_line) {
    sep.assign(newline);
    sep.append(group.indent + kIndentUnit, ' ');
    closing.assign(newline);
    closing.append(group.indent, ' ');
  }
  if (items.empty()) {
    return push_format_edit(edits, text, protected_ranges, group.name_end, group.close_start, "");
  }
  std::uint64_t previous = group.name_end;
  for (const LayoutItem& item : items) {
    SourceRange span = item.span();
    ZELVO_TRY_VOID(push_format_edit(edits, text, protected_ranges, previous, span.start, sep));
    previous = span.end;
  }
  return push_format_edit(edits, text, protected_ranges, previous, group.close_start, closing);
}

}  // namespace zelvo::template_format
