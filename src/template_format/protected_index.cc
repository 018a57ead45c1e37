/*
 * Keeps ranges as an array sorted by start, with running maximum ends, plus a short unsorted tail
 * that is periodically merged in. Queries reduce to the largest end among ranges starting early
 * enough, found by binary search and a tail scan.
 */
#include "template_format/protected_index.h"

#include <algorithm>

namespace zelvo::template_format {

void ProtectedIndex::add(const ProtectedRange& r) {
  if (r.kind == kProtectedDisabled) disabled_ends_.insert(r.end);
  recent_.push_back({r.start, r.end});
  if (recent_.size() > kRecent) fold_recent();
}

void ProtectedIndex::fold_recent() {
  auto by_start = [](const Entry& a, const Entry& b) { return a.start < b.start; };
  std::sort(recent_.begin(), recent_.end(), by_start);
  // An index, because the insert may reallocate and invalidate iterators.
  std::size_t middle = sorted_.size();
  sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
  std::inplace_merge(sorted_.begin(), sorted_.begin() + middle, sorted_.end(), by_start);
  recent_.clear();
  prefix_max_.resize(sorted_.size());
  std::uint64_t m = 0;
  // Rebuilt whole, since merged entries can land anywhere. Ranges 0-50 and 10-20 give 50, 50, so
  // the shorter one cannot hide the longer.
  for (std::size_t i = 0; i < sorted_.size(); ++i) prefix_max_[i] = m = std::max(m, sorted_[i].end);
}

bool ProtectedIndex::max_end_before(std::uint64_t p, bool strict, std::uint64_t& out) const {
  bool found = false;
  out = 0;
  auto it = strict ? std::lower_bound(sorted_.begin(), sorted_.end(), p,
                                      [](const Entry& e, std::uint64_t v) { return e.start < v; })
                   : std::upper_bound(sorted_.begin(), sorted_.end(), p,
                                      [](std::uint64_t v, const Entry& e) { return v < e.start; });
  if (it != sorted_.begin()) {
    out = prefix_max_[static_cast<std::size_t>(it - sorted_.begin()) - 1];
    found = true;
  }
  for (const Entry& e : recent_) {
    if (strict ? e.start < p : e.start <= p) {
      out = found ? std::max(out, e.end) : e.end;
      found = true;
    }
  }
  return found;
}

bool ProtectedIndex::overlaps(std::uint64_t a, std::uint64_t b) const {
  std::uint64_t end;
  // Both comparisons are strict, so ranges that merely touch do not overlap: 0-10 against 10-20
  // gives 10 > 10, false.
  return max_end_before(b, true, end) && end > a;
}

bool ProtectedIndex::contains(std::uint64_t a, std::uint64_t b) const {
  std::uint64_t end;
  return max_end_before(a, false, end) && end >= b;
}

bool ProtectedIndex::holds_or_ends_disabled(std::uint64_t x) const {
  std::uint64_t end;
  if (max_end_before(x, false, end) && end > x) return true;
  // A range ending exactly at x fails the test above, so disabled ends are looked up separately.
  return disabled_ends_.count(x) != 0;
}

}  // namespace zelvo::template_format
