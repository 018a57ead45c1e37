// Rows of equal-shaped tuples packed flat, without Python: each row is some
// texts, then some unsigned 32-bit numbers, then optionally a list of
// (int, int) pairs. The binding's `TupleRows` turns a pack into a list of
// tuples in one go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::binding {

// Rows have at least one text.
class RowPack {
 public:
  RowPack(std::size_t texts, std::size_t numbers, bool pair_list)
      : texts_(texts), numbers_(numbers), pair_list_(pair_list) {}

  // The fields of one row, in order: `texts` calls of text, `numbers` calls
  // of number, then one pairs call when the rows end with a pair list.
  void text(std::string_view t);
  void number(std::uint32_t n) { fields_.push_back(n); }
  template <class Range>
  void pairs(const std::vector<Range>& ranges) {
    fields_.push_back(static_cast<std::uint32_t>(ranges.size()));
    for (const Range& r : ranges) {
      fields_.push_back(r.start);
      fields_.push_back(r.end);
    }
  }

  std::size_t texts() const { return texts_; }
  std::size_t numbers() const { return numbers_; }
  bool pair_list() const { return pair_list_; }
  std::size_t rows() const { return rows_; }
  std::size_t width() const { return texts_ + numbers_ + (pair_list_ ? 1 : 0); }

  // Every text, one after the other.
  const std::string& all_text() const { return text_; }
  // Per row: the byte length of each text, the numbers, then the pair count
  // and the pairs' ends.
  const std::vector<std::uint32_t>& fields() const { return fields_; }
  // The fields with each text's length counted in code points instead of
  // bytes, for cutting the texts out of one str.
  std::vector<std::uint32_t> fields_in_chars() const;

 private:
  std::size_t texts_, numbers_;
  bool pair_list_;
  std::size_t rows_ = 0;
  std::size_t in_row_ = 0;
  std::string text_;
  std::vector<std::uint32_t> fields_;
};

}  // namespace zelvo::binding
