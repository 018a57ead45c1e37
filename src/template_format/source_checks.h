// Checks that the syntax tree and the text agree before the walk relies on an
// offset: positions on character boundaries, token texts equal to the source
// bytes, and gaps that hold nothing but whitespace. A failure means the tree
// and the text disagree and is reported as an invariant failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "template_ast/ast.h"
#include "template_format/format_error.h"

namespace zelvo::template_format {

// True when `p` is 0, the text's length, or the index of a lead byte.
inline bool valid_position(std::string_view text, std::uint64_t p) {
  return p <= text.size() && utf8::is_boundary(text, p);
}
inline bool valid_range(std::string_view text, std::uint64_t a, std::uint64_t b) {
  return a <= b && valid_position(text, a) && valid_position(text, b);
}

// True when the token's local offsets match `local` and, moved by `base`,
// `root`. A body of the root text itself needs one comparison, not two; a
// token that views the very bytes it claims needs none.
[[gnu::always_inline]] inline bool token_span_matches(std::string_view root, std::string_view local,
                                                      const ast::Token& token, std::uint64_t base) {
  const std::uint64_t a = token.start_index, b = token.end_index;
  const std::string_view t = token.content;
  // The offsets lie in order inside `local`, on character boundaries, and
  // span as many bytes as the token holds.
  if (a > b || b > local.size() || b - a != t.size()) return false;
  if (!utf8::is_boundary(local, a) || !utf8::is_boundary(local, b)) return false;
  const auto same_bytes = [&](std::string_view text, std::uint64_t at) {
    const char* claimed = text.data() + at;
    return claimed == t.data() || t.empty() || std::memcmp(claimed, t.data(), t.size()) == 0;
  };
  if (!same_bytes(local, a)) return false;
  if (base == 0 && local.data() == root.data() && local.size() == root.size()) return true;
  return a + base >= a && valid_range(root, a + base, b + base) && same_bytes(root, a + base);
}

// The failure of check_token_span.
FormatError token_span_mismatch(const ast::Token& token, std::uint64_t base, std::string_view label);

// The token's local offsets match `local` and, moved by `base`, `root`;
// otherwise "{label} span does not match its source content".
inline FormatStatus check_token_span(std::string_view root, std::string_view local, const ast::Token& token,
                                     std::uint64_t base, std::string_view label) {
  if (token_span_matches(root, local, token, base)) [[likely]] return {};
  return fail(token_span_mismatch(token, base, label));
}

// Columns (characters since the last "\n" or "\r") of positions of one text,
// answered without rescanning the line: a sorted list of line starts and the
// number of continuation bytes before every 64-byte block (none at all for
// ASCII text). Questions come mostly in document order, so the line of the
// last answer is tried before a binary search.
class ColumnIndex {
 public:
  explicit ColumnIndex(std::string_view text);
  // The column of `p`, or "layout position is not valid UTF-8 source".
  FormatResult<std::uint64_t> column_at(std::uint64_t p) const;
  // The indentation of the line holding `p`: its leading blanks (spaces and
  // tabs, one column each), never more than the column of `p`; fails as
  // `column_at` does.
  FormatResult<std::uint64_t> line_indent_at(std::uint64_t p) const;
  // The same for a position known to be valid, in bytes: the leading blanks
  // of its line that stand before it.
  std::uint64_t leading_blanks_before(std::uint64_t p) const;
  // The offset of the first "\n" or "\r" at or after `p`, or the text's length.
  std::uint64_t line_end(std::uint64_t p) const;
  std::string_view text() const { return text_; }

 private:
  std::size_t line_of(std::uint64_t p) const;
  std::uint64_t continuation_bytes_before(std::uint64_t p) const;
  std::string_view text_;
  std::vector<std::uint64_t> line_starts_;
  std::vector<std::uint64_t> line_indents_;  // leading blanks of each line
  std::vector<std::uint64_t> block_counts_;  // empty for ASCII text
  // The line of the last answer; only a hint, so relaxed atomic access
  // keeps concurrent readers correct.
  mutable std::atomic<std::size_t> last_line_{0};
};

// The column of `p` in `text`, counted by scanning back to the line start.
FormatResult<std::uint64_t> column_at(std::string_view text, std::uint64_t p);

// One attribute or comment of a start tag, in root offsets.
struct StartTagItemSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The items of a start tag lie in order between its name and its closing
// delimiter with only whitespace between them.
FormatStatus check_start_tag_items(std::string_view root, std::uint64_t tag_start,
                                   std::uint64_t tag_end, std::uint64_t name_start,
                                   std::uint64_t name_end, std::uint64_t close_start,
                                   std::uint64_t close_end, const std::vector<StartTagItemSpan>& items);

// Body items (sorted, root offsets) lie in order inside [body_start, body_end)
// and every gap between them holds whitespace only.
FormatStatus check_body_items(std::string_view root, std::uint64_t body_start, std::uint64_t body_end,
                              const std::vector<StartTagItemSpan>& items);

}  // namespace zelvo::template_format
