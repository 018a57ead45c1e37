// A list of equal-shaped tuples, filled row by row in native code and made
// into Python objects at once: each row is some texts, then some unsigned
// 32-bit numbers, then optionally a list of (int, int) pairs.
//
// On PyPy every object that native code creates is a crossing that costs
// microseconds, so there the rows travel as one str and one packed buffer and
// a function run by the interpreter builds the tuples; elsewhere they are
// built directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binding/error.h"
#include "binding/ref.h"

namespace zelvo::binding {

// Rows have at least one text.
class TupleRows {
 public:
  TupleRows(std::size_t texts, std::size_t numbers, bool pair_list)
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

  PyResult<Ref> to_py_list() const;

 private:
  std::size_t texts_, numbers_;
  bool pair_list_;
  std::size_t rows_ = 0;
  std::size_t in_row_ = 0;
  std::string text_;                 // every text, one after the other
  std::vector<std::uint32_t> fields_;  // per row: text lengths in bytes, numbers, pairs
};

}  // namespace zelvo::binding
