/*
 * Appends texts to a flat pack, counting a row when its first text arrives, and turns byte lengths
 * into code point counts by walking texts and fields in step.
 */
#include "binding/core/row_pack.h"

#include "common/utf8.h"

namespace zelvo::binding {

void RowPack::text(std::string_view t) {
  if (in_row_ == 0) ++rows_;
  in_row_ = (in_row_ + 1) % texts_;
  text_.append(t);
  fields_.push_back(static_cast<std::uint32_t>(t.size()));
}

std::vector<std::uint32_t> RowPack::fields_in_chars() const {
  std::vector<std::uint32_t> packed = fields_;
  std::size_t at = 0;  // byte offset into text_
  std::size_t k = 0;
  for (std::size_t r = 0; r < rows_; ++r) {
    for (std::size_t j = 0; j < texts_; ++j, ++k) {
      const std::uint32_t bytes = fields_[k];
      packed[k] = static_cast<std::uint32_t>(utf8::count_chars(std::string_view(text_).substr(at, bytes)));
      at += bytes;
    }
    k += numbers_;
    // Steps over the pair count and both ends of each pair: a count of 3 moves k by 7.
    if (pair_list_) k += 1 + 2 * std::size_t(fields_[k]);
  }
  return packed;
}

}  // namespace zelvo::binding
