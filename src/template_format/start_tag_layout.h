// Start-tag layout: one line with single spaces when the tag fits in the line
// width, else one attribute or comment per line two columns deeper than the
// tag and the closing delimiter on a line of its own.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "template_format/edit_plan.h"
#include "template_format/format_error.h"

namespace zelvo::template_format {

inline constexpr std::uint64_t kLineWidth = 100;
inline constexpr std::uint64_t kIndentUnit = 2;

// Appends the spacing edits of one start tag, whose items are `items`, to
// `edits` (through `push_format_edit`). `newline` is the pass's line ending.
FormatStatus layout_start_tag(std::string_view text, const LayoutGroup& group, std::span<const LayoutItem> items,
                              const std::vector<ProtectedRange>& protected_ranges,
                              std::string_view newline, std::vector<FormatEdit>& edits);

}  // namespace zelvo::template_format
