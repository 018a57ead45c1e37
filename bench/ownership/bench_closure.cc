// The retirement closure alone, on the component-tree shape of
// bench_retire_output.py, at growing sizes: the index, the live closure and the
// closure itself, with the working memory reused between runs as the journal
// reuses it. Prints the time per run and per record.
//
//   build/bench/ownership/bench_closure [n ...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ownership/retirement.h"

using namespace zelvo::ownership;

namespace {

// Each index i below n yields one invocation, capture, link and region, and the first half also a
// fill, so n = 1000 gives 4500 records.
OwnershipRecords component_tree(std::uint64_t n) {
  OwnershipRecords rec;
  // Four children per parent: 1 to 4 map to 0, 5 to 8 map to 1. Record 0 is its own parent, which
  // also keeps i - 1 from wrapping.
  auto parent = [](std::uint64_t i) { return i ? (i - 1) / 4 : 0; };
  for (std::uint64_t i = 0; i < n; ++i) {
    InvocationRecord v;
    v.invocation_id = i;
    v.order = i;
    v.relationship_id = parent(i);
    v.render_id = i;
    if (i % 3 == 0) v.region_id = i;
    rec.invocations.push_back(v);
    rec.captures.push_back({parent(i), i, i, true});
    rec.links.push_back({i, i, parent(i), i});
    if (i < n / 2) rec.fills.push_back({i, (2 * i + 1) % n, i, i});
    // The optional links i to i - 1 except at multiples of 8, so chains stay eight long: 15 leads
    // back to 8, and 16 starts anew.
    rec.regions.push_back({i, i % 8 ? std::optional<std::uint64_t>(i - 1) : std::nullopt, i, i,
                           i / 2, i % 2 == 1});
  }
  return rec;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1000, 10000, 100000, 1000000};
  for (std::uint64_t n : sizes) {
    const OwnershipRecords rec = component_tree(n);
    const std::uint64_t records = rec.invocations.size() + rec.captures.size() +
                                  rec.links.size() + rec.fills.size() + rec.regions.size();
    // Declared outside the timed loop so that later runs reuse what the first one allocated; each
    // size starts with a new workspace.
    RetirementWorkspace ws;
    RelSet live;
    live.insert(2);
    const std::uint64_t live_regions[] = {3};
    const RelId extra[] = {n - 1, n - 2};
    // Integer division: n = 1000 gives 900, leaving both extra ids, 999 and 998, above the limit.
    const std::uint64_t limit = n - n / 10;
    double best = 1e30;
    std::size_t retired = 0;
    for (int run = 0; run < 5; ++run) {
      auto start = std::chrono::steady_clock::now();
      // The order matters: both later steps read this index, and the close also takes what the
      // prepare step left in ws.prepared.
      if (!build_ownership_index(rec, n, ws.index).ok()) return 1;
      prepare_retirement(ws.index, 1, limit, live, live_regions, ws.prepared, ws.stack);
      close_retirement(ws.index, 1, limit, live, ws.prepared, extra, ws.outcome, ws.closure);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Keeping the minimum of five drops the first run's allocation cost.
      best = s < best ? s : best;
      retired = ws.outcome.invocations.size();
    }
    // 0.090 ms over 4500 records prints as 20.0 ns/record.
    std::printf("records %9llu  retired invocations %8zu  closure %9.3f ms  %6.1f ns/record\n",
                static_cast<unsigned long long>(records), retired, best * 1e3,
                best / static_cast<double>(records) * 1e9);
  }
  return 0;
}
