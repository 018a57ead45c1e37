#include "common/utf8.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelvo::utf8 {

std::size_t first_invalid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    // Fast path over ASCII, thirty-two bytes at a time where the target has
    // the instructions for it, then eight.
#if defined(__SSE2__)
    while (i + 32 <= n) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
      if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
      i += 32;
    }
#endif
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char b = p[i];
    if (b < 0x80) { ++i; continue; }
    if (b >= 0xC2 && b <= 0xDF) {
      if (i + 1 >= n || !is_continuation(p[i + 1])) return i;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (i + 2 >= n || !is_continuation(p[i + 1]) || !is_continuation(p[i + 2])) return i;
      if (b == 0xE0 && p[i + 1] < 0xA0) return i;   // overlong
      if (b == 0xED && p[i + 1] >= 0xA0) return i;  // surrogate
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (i + 3 >= n || !is_continuation(p[i + 1]) || !is_continuation(p[i + 2]) ||
          !is_continuation(p[i + 3]))
        return i;
      if (b == 0xF0 && p[i + 1] < 0x90) return i;   // overlong
      if (b == 0xF4 && p[i + 1] >= 0x90) return i;  // above U+10FFFF
      i += 4;
    } else {
      return i;
    }
  }
  return n;
}

bool is_valid(std::string_view s) { return first_invalid(s) == s.size(); }

std::size_t count_chars(std::string_view s) {
  // Eight bytes at a time: a word of ASCII holds eight characters, and in any
  // other word the continuation bytes (10xxxxxx) are those with the top bit
  // set and the next one clear.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t count = n, i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & kHigh) == 0) continue;
    count -= static_cast<std::size_t>(std::popcount(w & ~(w << 1) & kHigh));
  }
  for (; i < n; ++i) count -= is_continuation(static_cast<unsigned char>(p[i]));
  return count;
}

namespace {

// The length of the well-formed sequence at `i` (1 to 4), or 0 when the bytes
// there do not start one: an invalid lead, a missing or wrong continuation, an
// overlong form, a surrogate, a value above U+10FFFF, or the end of `s` inside
// the sequence. The ranges of the second byte are those of the Unicode
// standard's table of well-formed byte sequences.
std::size_t well_formed_length(const unsigned char* p, std::size_t n, std::size_t i) {
  const unsigned char b = p[i];
  if (b < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;       // overlong below
    if (b == 0xED) hi = 0x9F;       // surrogates above
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;       // overlong below
    if (b == 0xF4) hi = 0x8F;       // above U+10FFFF
  } else {
    return 0;
  }
  if (n - i < len) return 0;
  if (p[i + 1] < lo || p[i + 1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (!is_continuation(p[i + k])) return 0;
  }
  return len;
}

char32_t value_of(const unsigned char* p, std::size_t len) {
  if (len == 1) return p[0];
  char32_t c = p[0] & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (p[k] & 0x3F);
  return c;
}

}  // namespace

char32_t decode(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if (i >= n) return 0xFFFD;
  if (p[i] < 0x80) return p[i++];
  const std::size_t len = well_formed_length(p, n, i);
  if (len == 0) {
    ++i;
    return 0xFFFD;
  }
  const char32_t c = value_of(p + i, len);
  i += len;
  return c;
}

char32_t decode_generalized(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (i < s.size() && s.size() - i >= 3 && p[i] == 0xED && p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF &&
      is_continuation(p[i + 2])) {
    const char32_t c = value_of(p + i, 3);
    i += 3;
    return c;
  }
  return decode(s, i);
}

char32_t decode_before(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (i == 0 || i > s.size()) return 0xFFFD;
  if (p[i - 1] < 0x80) return p[--i];
  // The sequence that ends at `i` starts at most three bytes earlier, at a
  // byte that is not a continuation byte, and decodes forward to exactly `i`.
  std::size_t start = i - 1;
  const std::size_t floor = i >= 4 ? i - 4 : 0;
  while (start > floor && is_continuation(p[start])) --start;
  const std::size_t len = well_formed_length(p, i, start);
  if (len != 0 && start + len == i) {
    i = start;
    return value_of(p + start, len);
  }
  --i;
  return 0xFFFD;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

LineCol line_col_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view head = text.substr(0, offset);
  std::size_t last_nl = head.rfind('\n');
  std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  std::size_t line_start = last_nl == std::string_view::npos ? 0 : last_nl + 1;
  return {static_cast<std::uint32_t>(line),
          static_cast<std::uint32_t>(1 + count_chars(head.substr(line_start)))};
}

LineCol LineCursor::line_col(std::size_t offset) {
  offset = std::min(offset, text_.size());
  if (offset < offset_) {
    offset_ = 0;
    at_ = {};
  }
  for (; offset_ < offset; ++offset_) {
    unsigned char b = static_cast<unsigned char>(text_[offset_]);
    if (b == '\n') {
      ++at_.line;
      at_.column = 1;
    } else if (!is_continuation(b)) {
      ++at_.column;
    }
  }
  return at_;
}

LineIndex::Shape LineIndex::shape_of(std::string_view text) {
  // One pass counts the line breaks and finds whether any byte lies above
  // ASCII, sixteen bytes at a time where the target has the instructions for it.
  Shape shape;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  bool high = false;
#if defined(__SSE2__)
  // The breaks are counted a byte lane each, summed every 255 chunks (before
  // a lane could overflow).
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  __m128i seen = zero;
  while (i + 16 <= n) {
    const std::size_t stop = i + std::min<std::size_t>((n - i) / 16, 255) * 16;
    __m128i counts = zero;
    for (; i < stop; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      seen = _mm_or_si128(seen, v);
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, newline));
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    shape.lines += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                   static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
  high = _mm_movemask_epi8(seen) != 0;
#endif
  for (; i < n; ++i) {
    shape.lines += p[i] == '\n';
    high |= p[i] >= 0x80;
  }
  // A text without a byte above ASCII has a character per byte: columns are
  // byte counts and it needs no character counts. (Text whose high bytes are
  // no continuation bytes counts a character per byte either way.)
  shape.ascii = !high;
  return shape;
}

std::size_t LineIndex::Shape::bytes(std::size_t text_size) const {
  std::size_t words = lines;
  if (!ascii) words += (text_size + kBlock - 1) / kBlock + 1 + (lines + kWordBits - 1) / kWordBits;
  return words * sizeof(std::size_t);
}

LineIndex::LineIndex(std::string_view text, const Shape& shape, void* room)
    : text_(text), lines_(shape.lines), ascii_(shape.ascii) {
  auto* words = static_cast<std::size_t*>(room);
  if (words == nullptr) {
    own_.reset(new std::size_t[table_bytes() / sizeof(std::size_t)]);
    words = own_.get();
  }
  fill(words);
}

LineIndex::LineIndex(const LineIndex& other) : text_(other.text_), lines_(other.lines_), ascii_(other.ascii_) {
  const std::size_t words = table_bytes() / sizeof(std::size_t);
  own_.reset(new std::size_t[words]);
  std::copy_n(other.starts_, words, own_.get());
  point_at(own_.get());
}

LineIndex& LineIndex::operator=(const LineIndex& other) {
  if (this != &other) {
    text_ = other.text_;
    lines_ = other.lines_;
    ascii_ = other.ascii_;
    const std::size_t words = table_bytes() / sizeof(std::size_t);
    own_.reset(new std::size_t[words]);
    std::copy_n(other.starts_, words, own_.get());
    point_at(own_.get());
    last_line_.store(0, std::memory_order_relaxed);
  }
  return *this;
}

// The tables, one after another: the lines' starts, then for a text with
// bytes above ASCII the characters before each block and a bit by line.
void LineIndex::point_at(const std::size_t* words) {
  starts_ = words;
  if (ascii_) return;
  block_chars_ = words + lines_;
  ascii_lines_ = block_chars_ + (text_.size() + kBlock - 1) / kBlock + 1;
}

void LineIndex::fill(std::size_t* words) {
  point_at(words);
  std::size_t* starts = words;
  std::size_t k = 0;
  starts[k++] = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto breaks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
    for (; breaks != 0; breaks &= breaks - 1) {
      starts[k++] = i + static_cast<std::size_t>(std::countr_zero(breaks)) + 1;
    }
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n') starts[k++] = i + 1;
  }
  assert(k == lines_);
  if (ascii_) return;
  std::size_t* block_chars = words + lines_;
  std::size_t chars = 0;
  for (std::size_t b = 0; b < n; b += kBlock) {
    *block_chars++ = chars;
    chars += count_chars(text_.substr(b, kBlock));
  }
  *block_chars++ = chars;  // so that the end of the text has an entry too
  std::size_t* ascii_lines = block_chars;
  std::fill_n(ascii_lines, (lines_ + kWordBits - 1) / kWordBits, 0);
  for (std::size_t line = 0; line < lines_; ++line) {
    std::size_t end_of_line = line + 1 < lines_ ? starts[line + 1] : n;
    std::string_view text = text_.substr(starts[line], end_of_line - starts[line]);
    if (count_chars(text) == text.size()) ascii_lines[line / kWordBits] |= std::size_t{1} << (line % kWordBits);
  }
}

std::size_t LineIndex::chars_before(std::size_t offset) const {
  std::size_t block = offset / kBlock;
  std::size_t start = block * kBlock;
  return block_chars_[block] + count_chars(text_.substr(start, offset - start));
}

std::size_t LineIndex::line_of(std::size_t offset, std::size_t from) const {
  auto on_line = [&](std::size_t i) {
    return i < lines_ && starts_[i] <= offset && (i + 1 == lines_ || offset < starts_[i + 1]);
  };
  if (on_line(from)) return from;
  if (on_line(from + 1)) return from + 1;
  const std::size_t* it = std::upper_bound(starts_, starts_ + lines_, offset);
  return static_cast<std::size_t>(it - starts_) - 1;
}

std::uint32_t LineIndex::column_on(std::size_t index, std::size_t offset) const {
  std::size_t start = starts_[index];
  std::size_t column;
  if (ascii_line(index)) {
    column = offset - start;
  } else if (offset - start <= kBlock) {
    column = count_chars(text_.substr(start, offset - start));
  } else {
    column = chars_before(offset) - chars_before(start);
  }
  return static_cast<std::uint32_t>(1 + column);
}

LineCol LineIndex::line_col(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  // The 0-based line whose start is the last one at or before `offset`: the
  // hinted line or the next, else a binary search.
  std::size_t index = last_line_.load(std::memory_order_relaxed);
  std::size_t found = line_of(offset, index);
  if (found != index) last_line_.store(found, std::memory_order_relaxed);
  return {static_cast<std::uint32_t>(found + 1), column_on(found, offset)};
}

LineCol LineIndex::Cursor::move_to(std::size_t offset) {
  const LineIndex& index = *index_;
  offset = std::min(offset, index.text_.size());
  line_index_ = index.line_of(offset, length_ == 0 ? 0 : line_index_);
  start_ = index.starts_[line_index_];
  // The last line also holds the offset just past the text.
  const std::size_t end = line_index_ + 1 < index.lines_ ? index.starts_[line_index_ + 1]
                                                         : index.text_.size() + 1;
  length_ = end - start_;
  line_ = static_cast<std::uint32_t>(line_index_ + 1);
  ascii_ = index.ascii_line(line_index_);
  return {line_, index.column_on(line_index_, offset)};
}

std::size_t LineIndex::line_start(std::uint32_t line) const {
  if (line == 0) return 0;
  if (line > lines_) return text_.size();
  return starts_[line - 1];
}

}  // namespace zelvo::utf8
