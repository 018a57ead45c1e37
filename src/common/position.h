// Positions in source text, shared by every front end: a half-open range of
// UTF-8 byte offsets and a 1-based line and column.
//
// Offsets are 32-bit: front ends refuse inputs of 4 GiB or more before they
// hand out a range (see `fits_offsets`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace zelvo {

struct ByteRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  std::uint32_t length() const { return end - start; }
  bool empty() const { return start == end; }
  bool contains(std::uint32_t offset) const { return start <= offset && offset < end; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// True when every offset of a text of `size` bytes, its end included, fits a ByteRange.
inline bool fits_offsets(std::size_t size) {
  return size < std::numeric_limits<std::uint32_t>::max();
}

struct LineCol {
  std::uint32_t line = 1;    // 1-based
  std::uint32_t column = 1;  // 1-based, in characters (code points)

  friend bool operator==(const LineCol&, const LineCol&) = default;
};

}  // namespace zelvo
