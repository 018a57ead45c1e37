// UTF-8 helpers over byte strings: boundaries, decoding, character counts and
// 1-based line/column positions.
//
// Line breaks are "\n" and "\r\n"; a lone "\r" is an ordinary character, so it
// neither starts a new line nor resets the column. Columns count characters
// (code points), not bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/position.h"

namespace zelvo::utf8 {

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// True when `offset` is 0, the size of `s`, or the index of a lead byte.
inline bool is_boundary(std::string_view s, std::size_t offset) {
  if (offset == 0 || offset == s.size()) return true;
  if (offset > s.size()) return false;
  return !is_continuation(static_cast<unsigned char>(s[offset]));
}

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid(std::string_view s);

// Offset of the first byte that does not start a well-formed sequence (as
// is_valid judges it), or the size of `s` when all of it is valid.
std::size_t first_invalid(std::string_view s);

// Number of code points in valid UTF-8 text.
std::size_t count_chars(std::string_view s);

// Byte length of the sequence that starts with lead byte `b` (1 for invalid leads).
inline std::size_t sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

// Decodes the code point at `i` and advances `i` past it. A byte that does not
// start a well-formed sequence (as is_valid judges it: a stray continuation or
// invalid lead, an overlong form, a surrogate, a value above U+10FFFF, or a
// sequence cut off by the end of `s`) decodes as U+FFFD and advances by one
// byte. At or past the end of `s` it returns U+FFFD and leaves `i` alone.
char32_t decode(std::string_view s, std::size_t& i);

// As `decode`, for text in generalised UTF-8, where a lone surrogate takes its
// 3-byte form (ED A0 80 to ED BF BF): such a sequence decodes to the surrogate.
char32_t decode_generalized(std::string_view s, std::size_t& i);

// Decodes the code point that ends just before `i` and moves `i` to its start:
// the well-formed sequence that ends there, or else U+FFFD one byte back (so a
// backward walk over valid text sees the characters a forward walk sees). At 0
// or past the end of `s` it returns U+FFFD and leaves `i` alone.
char32_t decode_before(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of `c` (which must be a scalar value or a surrogate,
// which is written in its 3-byte generalised form).
void append(std::string& out, char32_t c);

using LineCol = zelvo::LineCol;

// Line and column of byte `offset` in `text` (a linear scan; use LineIndex for
// many lookups in one text).
LineCol line_col_at(std::string_view text, std::size_t offset);

// Lines and columns of ascending offsets of one text in a single forward pass
// (the same positions as line_col_at): for a few lookups in a short text it
// costs no allocation. An offset before the previous one starts over.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  LineCol line_col(std::size_t offset);

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  LineCol at_;
};

// Maps byte offsets of one text to lines and columns in O(log lines) plus a
// short scan (character counts are kept per block of bytes, so long lines cost
// no more than short ones; on a line of ASCII only, a column is a byte count).
// Its tables take one array of words: on the heap, or in room that its
// caller gives beside the text (see Shape), so that an index costs no
// allocation of its own.
class LineIndex {
 public:
  // What the tables of a text's index take: its lines, and whether every
  // byte is ASCII (a text with other bytes keeps character counts too).
  struct Shape {
    std::size_t lines = 1;
    bool ascii = true;
    // The bytes of the tables for a text of `text_size` bytes.
    std::size_t bytes(std::size_t text_size) const;
  };
  static Shape shape_of(std::string_view text);

  explicit LineIndex(std::string_view text) : LineIndex(text, shape_of(text), nullptr) {}
  // The index of `text` of shape `shape` (shape_of(text)), its tables in
  // `room` (`shape.bytes(text.size())` bytes aligned for a word, which must
  // outlive the index) or, when `room` is null, on the heap.
  LineIndex(std::string_view text, const Shape& shape, void* room);
  // A copy keeps its tables on the heap.
  LineIndex(const LineIndex& other);
  LineIndex& operator=(const LineIndex& other);

  LineCol line_col(std::size_t offset) const;
  // Byte offset of the start of 1-based `line` (clamped to the text).
  std::size_t line_start(std::uint32_t line) const;
  std::size_t line_count() const { return lines_; }
  std::string_view text() const { return text_; }
  // The bytes of its tables.
  std::size_t table_bytes() const { return Shape{lines_, ascii_}.bytes(text_.size()); }

  // Lines and columns of offsets of the indexed text that mostly come in
  // ascending order, as the tokens of a parse do (the same positions as
  // line_col). It keeps the bounds of the line of its last lookup: a lookup on
  // that line of ASCII text is a subtraction, one on a later line moves on from
  // there. A cursor is for one thread; copies are independent.
  class Cursor {
   public:
    Cursor() = default;
    explicit Cursor(const LineIndex& index) : index_(&index) {}

    const LineIndex* index() const { return index_; }
    LineCol line_col(std::size_t offset) {
      if (offset - start_ < length_ && ascii_) {
        return {line_, static_cast<std::uint32_t>(1 + offset - start_)};
      }
      return move_to(offset);
    }

   private:
    LineCol move_to(std::size_t offset);

    const LineIndex* index_ = nullptr;
    std::size_t start_ = 0;   // the line's first byte
    std::size_t length_ = 0;  // its offsets: start_ .. start_ + length_ - 1 (0: no line yet)
    std::size_t line_index_ = 0;
    std::uint32_t line_ = 0;
    bool ascii_ = false;
  };

 private:
  // Number of characters before byte `offset` (a multiple of kBlock or not).
  std::size_t chars_before(std::size_t offset) const;
  // The 0-based line holding `offset` (at most the text's size), searched from
  // line `from` onwards when it lies there, else from the start.
  std::size_t line_of(std::size_t offset, std::size_t from) const;
  // The 1-based column of `offset` on 0-based line `index`.
  std::uint32_t column_on(std::size_t index, std::size_t offset) const;

  // Points the tables at `words`, and fills them there.
  void point_at(const std::size_t* words);
  void fill(std::size_t* words);
  // Whether 0-based line `index` holds ASCII only.
  bool ascii_line(std::size_t index) const {
    return ascii_ || ((ascii_lines_[index / kWordBits] >> (index % kWordBits)) & 1) != 0;
  }

  static constexpr std::size_t kBlock = 256;
  static constexpr std::size_t kWordBits = 8 * sizeof(std::size_t);

  std::string_view text_;
  std::unique_ptr<std::size_t[]> own_;      // the tables when they lie on the heap
  const std::size_t* starts_ = nullptr;       // byte offset where each line begins
  const std::size_t* block_chars_ = nullptr;  // characters before each block of kBlock bytes
  const std::size_t* ascii_lines_ = nullptr;  // a bit by line, when the text is not all ASCII
  std::size_t lines_ = 1;
  bool ascii_ = false;                      // every byte is a character: columns are byte counts
  // The line of the last lookup: offsets usually come in increasing order, so
  // the next one lies on it or the line after it more often than not. Only a
  // hint, so relaxed atomic access keeps concurrent readers correct.
  mutable std::atomic<std::size_t> last_line_{0};
};

}  // namespace zelvo::utf8
