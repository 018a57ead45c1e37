// The protected ranges recorded so far in a planning pass, indexed for the
// walk's questions (does a range overlap one, does one contain it, does a
// position lie in one or at the end of a disabled one) in logarithmic time,
// so that many protected items cannot make a pass quadratic.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "template_format/edit_plan.h"

namespace zelvo::template_format {

class ProtectedIndex {
 public:
  void add(const ProtectedRange& r);

  // Some range r with r.start < b and a < r.end.
  bool overlaps(std::uint64_t a, std::uint64_t b) const;
  // Some range r with r.start <= a and b <= r.end.
  bool contains(std::uint64_t a, std::uint64_t b) const;
  // Some range r with r.start <= x < r.end, or a disabled one ending at x.
  bool holds_or_ends_disabled(std::uint64_t x) const;
  bool empty() const { return sorted_.empty() && recent_.empty(); }

 private:
  struct Entry {
    std::uint64_t start, end;
  };
  // The largest end among ranges starting at or before `p` (strictly before
  // when `strict`), or nothing.
  bool max_end_before(std::uint64_t p, bool strict, std::uint64_t& out) const;
  void fold_recent();

  std::vector<Entry> sorted_;           // by start
  std::vector<std::uint64_t> prefix_max_;  // largest end of sorted_[0..i]
  std::vector<Entry> recent_;           // not yet folded in; at most kRecent
  std::unordered_set<std::uint64_t> disabled_ends_;
  static constexpr std::size_t kRecent = 64;
};

}  // namespace zelvo::template_format
