/*
 * Compares spans of the syntax tree with the source text and answers column and indentation
 * questions about that text. ColumnIndex scans the text once in its constructor; its later queries
 * find their line through `line_of` and work from the stored tables. It holds a view, so the text
 * must outlive the index. The span checks walk sorted items with a cursor at the end of the
 * previous one and return the first mismatch as an error.
 */
#include "template_format/source_checks.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/ascii.h"
#include "common/utf8.h"
#include "template_format/layout.h"

namespace zelvo::template_format {
namespace {

constexpr std::uint64_t kBlock = 64;

// Needs a <= b <= root.size(): a reversed pair would wrap the length and test the text up to its
// end, so callers settle the order first.
bool all_space(std::string_view root, std::uint64_t a, std::uint64_t b) {
  return is_layout_space_only(root.substr(a, b - a));
}

}  // namespace

FormatError token_span_mismatch(const ast::Token& token, std::uint64_t base, std::string_view label) {
  return span_mismatch_error(std::string(label) + " span does not match its source content",
                             token.start_index + base, token.end_index + base);
}

// Every text has at least one line, even an empty one. "\r" and "\n" each end a line, so "a\r\nb"
// has line starts 0, 2 and 3, with an empty line between the two characters.
ColumnIndex::ColumnIndex(std::string_view text) : text_(text) {
  line_starts_.reserve(text.size() / 32 + 2);
  line_indents_.reserve(text.size() / 32 + 2);
  const char* data = text.data();
  const std::size_t n = text.size();
  const bool has_cr = n > 0 && std::memchr(data, '\r', n) != nullptr;
  std::size_t i = 0;
  for (;;) {
    line_starts_.push_back(i);
    std::size_t indent = 0;
    while (i < n && (data[i] == ' ' || data[i] == '\t')) ++i, ++indent;
    line_indents_.push_back(indent);
    // The line ends at the first "\n" or "\r".
    const void* lf = i < n ? std::memchr(data + i, '\n', n - i) : nullptr;
    std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : n;
    // The search stops at the "\n" already found, so whichever of the two comes first ends the
    // line.
    if (has_cr && end > i) {
      if (const void* cr = std::memchr(data + i, '\r', end - i)) {
        end = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
      }
    }
    if (end >= n) break;
    i = end + 1;
  }
  // An empty `block_counts_` tells the queries that byte distances are already character columns.
  if (ascii::is_all_ascii(text)) return;
  block_counts_.reserve(n / kBlock + 2);
  std::uint64_t continuation = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    if (k % kBlock == 0) block_counts_.push_back(continuation);
    continuation += utf8::is_continuation(static_cast<unsigned char>(data[k]));
  }
  // The total closes the table. With 128 bytes the loop writes entries for offsets 0 and 64, and a
  // query at p = 128 reads this third one.
  block_counts_.push_back(continuation);
}

// Returns the last line whose start is at or before `p`. The remembered line is tested before use,
// so a stale one costs time but cannot give a wrong answer.
std::size_t ColumnIndex::line_of(std::uint64_t p) const {
  const std::size_t n = line_starts_.size();
  auto holds = [&](std::size_t line) {
    return line_starts_[line] <= p && (line + 1 == n || p < line_starts_[line + 1]);
  };
  std::size_t last = last_line_.load(std::memory_order_relaxed);
  if (holds(last)) return last;
  if (last + 1 < n && holds(last + 1)) {
    last_line_.store(last + 1, std::memory_order_relaxed);
    return last + 1;
  }
  // Further along: gallop forward from the last answer, so that a walk that
  // skips a few lines at a time pays for the distance, not for the text.
  std::size_t lo = 0, hi = n;
  if (line_starts_[last] <= p) {
    lo = last;
    for (std::size_t step = 2; lo + step < n; step *= 2) {
      if (line_starts_[lo + step] > p) {
        hi = lo + step;
        break;
      }
      lo += step;
    }
  } else {
    hi = last;
  }
  // The first line starts at 0, so the search always passes at least one entry and the subtraction
  // cannot go below zero.
  auto it = std::upper_bound(line_starts_.begin() + lo, line_starts_.begin() + hi, p);
  last = static_cast<std::size_t>(it - line_starts_.begin()) - 1;
  last_line_.store(last, std::memory_order_relaxed);
  return last;
}

FormatResult<std::uint64_t> ColumnIndex::line_indent_at(std::uint64_t p) const {
  if (!valid_position(text_, p)) {
    return fail(span_mismatch_error("layout position is not valid UTF-8 source", p, p));
  }
  const std::size_t line = line_of(p);
  const std::uint64_t line_start = line_starts_[line];
  std::uint64_t column = p - line_start;
  if (!block_counts_.empty()) column -= continuation_bytes_before(p) - continuation_bytes_before(line_start);
  // Blanks are one byte and one character each, so the stored byte count compares directly with a
  // character column. A position inside the indentation gets its own column: 2 when it follows two
  // of four blanks.
  return std::min(column, line_indents_[line]);
}

std::uint64_t ColumnIndex::leading_blanks_before(std::uint64_t p) const {
  std::size_t line = line_of(p);
  return std::min(p - line_starts_[line], line_indents_[line]);
}

std::uint64_t ColumnIndex::line_end(std::uint64_t p) const {
  std::size_t line = line_of(p);
  // The next line starts one past the terminator, so stepping back one lands on the "\n" or "\r"
  // itself.
  return line + 1 == line_starts_.size() ? text_.size() : line_starts_[line + 1] - 1;
}

std::uint64_t ColumnIndex::continuation_bytes_before(std::uint64_t p) const {
  if (block_counts_.empty()) return 0;
  // Takes the stored count for the block start and scans at most 63 bytes after it: p = 130 reads
  // entry 2, then bytes 128 and 129.
  std::uint64_t block = p / kBlock;
  std::uint64_t n = block_counts_[std::min<std::uint64_t>(block, block_counts_.size() - 1)];
  for (std::uint64_t i = block * kBlock; i < p; ++i) {
    n += utf8::is_continuation(static_cast<unsigned char>(text_[i]));
  }
  return n;
}

FormatResult<std::uint64_t> ColumnIndex::column_at(std::uint64_t p) const {
  if (!valid_position(text_, p)) {
    return fail(span_mismatch_error("layout position is not valid UTF-8 source", p, p));
  }
  std::uint64_t line_start = line_starts_[line_of(p)];
  if (block_counts_.empty()) return p - line_start;
  // Bytes since the line start, less the continuation bytes among them. In "é=x" the "x" is at
  // byte 3 with one continuation byte before it, so its column is 2.
  return (p - line_start) - (continuation_bytes_before(p) - continuation_bytes_before(line_start));
}

FormatResult<std::uint64_t> column_at(std::string_view text, std::uint64_t p) {
  if (!valid_position(text, p)) {
    return fail(span_mismatch_error("layout position is not valid UTF-8 source", p, p));
  }
  // Scans back over this one line without building any table, which suits a single question.
  std::uint64_t start = p;
  while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') --start;
  return utf8::count_chars(text.substr(start, p - start));
}

FormatStatus check_start_tag_items(std::string_view root, std::uint64_t tag_start,
                                   std::uint64_t tag_end, std::uint64_t name_start,
                                   std::uint64_t name_end, std::uint64_t close_start,
                                   std::uint64_t close_end, const std::vector<StartTagItemSpan>& items) {
  // These bounds come first because the gap tests below cut pieces out of `root` by these offsets.
  if (name_start < tag_start || name_end > tag_end || close_start < tag_start ||
      close_end > tag_end || close_start < name_end || tag_end > root.size()) {
    return fail(span_mismatch_error("start tag child span lies outside its tag", tag_start,
                                    tag_end));
  }
  // For "<a b >" the name ends at 2, the item is 3 to 4 and the delimiter starts at 5, so the gaps
  // tested are 2 to 3 and 4 to 5.
  std::uint64_t previous = name_end;
  for (const StartTagItemSpan& item : items) {
    if (item.start < previous || item.end > close_start || item.start > item.end) {
      return fail(span_mismatch_error("start tag items overlap or are out of order",
                                      item.start, item.end));
    }
    if (!all_space(root, previous, item.start)) {
      return fail(span_mismatch_error("start tag item gap contains non-whitespace source",
                                      previous, item.start));
    }
    previous = item.end;
  }
  if (!all_space(root, previous, close_start)) {
    return fail(span_mismatch_error("start tag delimiter gap contains non-whitespace source",
                                    previous, close_start));
  }
  return {};
}

FormatStatus check_body_items(std::string_view root, std::uint64_t body_start, std::uint64_t body_end,
                              const std::vector<StartTagItemSpan>& items) {
  // The first pass checks the order and boundaries of all items before any gap is read, so a
  // misplaced later item is reported ahead of a bad earlier gap. An item whose start lies after
  // its end fails in `valid_range`.
  std::uint64_t previous = body_start;
  for (const StartTagItemSpan& item : items) {
    if (item.start < previous || item.end > body_end) {
      return fail(span_mismatch_error("body items overlap or lie outside their body",
                                      item.start, item.end));
    }
    if (!valid_range(root, item.start, item.end)) {
      return fail(span_mismatch_error("body item is not valid UTF-8 source", item.start,
                                      item.end));
    }
    previous = item.end;
  }
  // The gaps: the test is inline, and only a failure builds a status.
  const auto gap_ok = [&](std::uint64_t g, std::uint64_t h) [[gnu::always_inline]] {
    // The range test must stand first: it proves the order and bounds that `all_space` relies on.
    return valid_range(root, g, h) && all_space(root, g, h);
  };
  const auto gap_error = [&](std::uint64_t g, std::uint64_t h) -> FormatStatus {
    // Called only after `gap_ok` has failed, so repeating the range test is enough to tell which
    // half failed.
    if (!valid_range(root, g, h)) {
      return fail(span_mismatch_error("structural body gap is not valid UTF-8 source", g, h));
    }
    return fail(span_mismatch_error("body gap contains non-whitespace source", g, h));
  };
  previous = body_start;
  for (const StartTagItemSpan& item : items) {
    if (!gap_ok(previous, item.start)) [[unlikely]] return gap_error(previous, item.start);
    previous = item.end;
  }
  // The last gap runs to the end of the body; with no items it is the whole body.
  if (!gap_ok(previous, body_end)) [[unlikely]] return gap_error(previous, body_end);
  return {};
}

}  // namespace zelvo::template_format
