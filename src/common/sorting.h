// Sorting helpers.
#pragma once

#include <algorithm>

namespace zelvo {

// std::stable_sort, skipped when the range is already in order. Lists that
// are built in order most of the time (items in source order, edits in
// document order) then cost one comparison per element and no temporary
// buffer; the result is the same either way.
template <class It, class Compare>
void stable_sort_unless_sorted(It first, It last, Compare less) {
  if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
}

}  // namespace zelvo
