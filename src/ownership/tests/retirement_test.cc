#include "ownership/retirement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

namespace zelvo::ownership {
namespace {

using U = std::uint64_t;
using Rows = std::vector<U>;
constexpr std::nullopt_t none = std::nullopt;

// Builds records with relationships named by text, numbered in first-use order.
struct Graph {
  OwnershipRecords rec;
  std::map<std::string, RelId> names;

  RelId rel(const std::string& name) {
    auto [it, inserted] = names.emplace(name, names.size());
    return it->second;
  }
  std::optional<RelId> opt(const char* name) {
    return name ? std::optional<RelId>(rel(name)) : std::nullopt;
  }
  void invocation(U id, U order, const char* owner, const char* render,
                  std::optional<U> region = none, std::vector<const char*> selectors = {}) {
    InvocationRecord v;
    v.invocation_id = id;
    v.order = order;
    v.relationship_id = rel(owner);
    v.render_id = opt(render);
    v.region_id = region;
    v.selector_begin = rec.selector_ids.size();
    for (const char* s : selectors) rec.selector_ids.push_back(rel(s));
    v.selector_end = rec.selector_ids.size();
    rec.invocations.push_back(v);
  }
  void capture(U order, const char* relationship, const char* parent, bool active = true) {
    rec.captures.push_back({opt(parent), order, rel(relationship), active});
  }
  void link(U order, U invocation, const char* parent, const char* child) {
    rec.links.push_back({order, invocation, rel(parent), rel(child)});
  }
  void fill(U id, U order, const char* owner, const char* outlet) {
    rec.fills.push_back({opt(owner), opt(outlet), id, order});
  }
  void region(U id, U order, U fill, const char* outlet, std::optional<U> parent = none,
              bool captured = false) {
    rec.regions.push_back({opt(outlet), parent, id, order, fill, captured});
  }

  struct Run {
    PreparedRetirement prepared;
    RetirementOutcome out;
  };
  Run retire(const char* output, U limit, std::vector<const char*> live = {},
             std::vector<U> live_regions = {}, std::vector<const char*> extra = {}) {
    const RelId retiring = rel(output);
    RelSet live_set;
    for (const char* l : live) live_set.insert(rel(l));
    std::vector<RelId> roots;
    for (const char* e : extra) roots.push_back(rel(e));
    auto index = build_ownership_index(rec, names.size());
    EXPECT_TRUE(index.ok());
    Run run{prepare_retirement(*index, retiring, limit, live_set, live_regions), {}};
    run.out = close_retirement(*index, retiring, limit, live_set, run.prepared, roots);
    return run;
  }
};

TEST(Retirement, OutputThatOwnsNothingRetiresNothing) {
  Graph g;
  g.invocation(1, 1, "other", "child");
  auto r = g.retire("page", 10).out;
  EXPECT_TRUE(r.invocations.empty() && r.capture_rows.empty() && r.link_rows.empty() &&
              r.fill_rows.empty() && r.region_rows.empty() && r.fill_rebinds.empty() &&
              r.region_rebinds.empty());
}

TEST(Retirement, RetiresWhatTheOutputOwnsTransitivelyWithinTheLimit) {
  Graph g;
  g.invocation(10, 1, "page", "card");     // 0: owned by the output
  g.invocation(11, 2, "card", "button");   // 1: owned by what 0 produced
  g.invocation(12, 50, "page", "late");    // 2: newer than the limit
  g.invocation(13, 3, "late", "x");        // 3: owned by the unreleased output
  g.invocation(14, 4, "other", "page");    // 4: produced the retiring output itself
  g.capture(1, "card", nullptr);
  g.capture(60, "card", nullptr);          // newer capture stays
  g.link(1, 11, "card", "button");
  g.link(2, 99, "x", "card");              // child released
  g.link(70, 11, "card", "button");        // newer link stays
  auto r = g.retire("page", 10).out;
  EXPECT_EQ(r.invocations, (Rows{0, 1}));
  EXPECT_EQ(r.capture_rows, (Rows{0}));
  EXPECT_EQ(r.link_rows, (Rows{0, 1}));
}

TEST(Retirement, ExtraRootRetiresBothWhatItOwnsAndWhatProducedIt) {
  Graph g;
  g.invocation(1, 1, "parent", "orphan");  // produced the extra root
  g.invocation(2, 2, "orphan", "leaf");    // owned by it
  g.invocation(3, 3, "x", "page");         // produced the retiring output: stays
  auto r = g.retire("page", 10, {}, {}, {"orphan"}).out;
  // The owned-by stack pops the extra root first, then its render, then the output.
  EXPECT_EQ(r.invocations, (Rows{1, 0}));
}

TEST(Retirement, LiveRendersSurviveTheirOwner) {
  Graph g;
  g.invocation(1, 1, "page", "kept");
  g.invocation(2, 2, "page", "dropped");
  g.invocation(3, 3, "kept", "inner");      // "kept" is live, so its children stay too
  g.invocation(4, 4, "holder", "viaselect", none, {"page2"});
  auto run = g.retire("page", 10, {"kept"});
  EXPECT_EQ(run.out.invocations, (Rows{1}));
  // The live closure climbs from the live output to the owner of its producer.
  EXPECT_TRUE(run.prepared.live_closure.contains(g.rel("page")));
  EXPECT_TRUE(run.prepared.output_ancestry.contains(g.rel("page")));
}

TEST(Retirement, UpwardClosureFollowsCapturesRendersSelectorsAndLinks) {
  Graph g;
  g.capture(1, "a", "b");
  g.invocation(1, 1, "c", "b", none, {"d", "e"});
  g.link(1, 1, "f", "e");
  g.link(2, 1, "a", "f");  // a cycle back to the root
  auto index = build_ownership_index(g.rec, g.names.size());
  ASSERT_TRUE(index.ok());
  const RelId root[] = {g.rel("a")};
  RelSet up = upward_closure(*index, root);
  std::vector<std::string> got;
  for (auto& [name, id] : g.names)
    if (up.contains(id)) got.push_back(name);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_TRUE(upward_closure(*index, {}).members.empty());
}

TEST(Retirement, RegionsRetireThroughOwnersAndParentsUnlessProtected) {
  Graph g;
  g.invocation(1, 1, "page", "body");
  g.region(100, 1, 7, "body");                // 0: owned by the released render
  g.region(101, 2, 7, "elsewhere", 100);      // 1: child of 0
  g.region(102, 3, 7, "elsewhere", 101);      // 2: grandchild, live
  g.region(103, 90, 7, "body");               // 3: newer
  g.invocation(2, 2, "x", "in-region", 100);  // rendered into region 0
  g.invocation(3, 3, "y", "in-live", 102);
  auto r = g.retire("page", 10, {}, {102}).out;
  EXPECT_EQ(r.invocations, (Rows{0}));
  // Region 102 is live, so its parents 101 and 100 are protected too.
  EXPECT_TRUE(r.region_rows.empty());

  auto unprotected = g.retire("page", 10).out;
  EXPECT_EQ(unprotected.region_rows, (Rows{0, 1, 2}));
  EXPECT_EQ(unprotected.invocations, (Rows{0, 1, 2}));
}

TEST(Retirement, RegionsThatAreEachOthersParentDoNotLoop) {
  Graph g;
  g.invocation(1, 1, "page", "body");
  g.region(1, 1, 0, "body", 2);
  g.region(2, 1, 0, "body", 1);
  auto r = g.retire("page", 10).out;
  EXPECT_EQ(r.region_rows, (Rows{0, 1}));
}

TEST(Retirement, FillsWithNewerCapturedRegionsAreReboundToAnActiveCapture) {
  Graph g;
  g.capture(1, "outlet", nullptr);
  g.capture(2, "outlet", nullptr);            // the later active capture wins
  g.capture(3, "outlet", nullptr, false);     // inactive: ignored
  g.fill(5, 1, "page", "outlet");             // fill 0: its outlet has a capture
  g.region(50, 20, 5, "r1", none, true);      // newer captured
  g.region(51, 21, 5, "outlet", none, true);  // newer captured, outlet captured: not rebound
  g.fill(6, 1, "page", nullptr);              // fill 1: target from its first region
  g.region(60, 20, 6, nullptr, none, true);
  g.region(61, 20, 6, "outlet", none, true);
  g.fill(7, 1, "page", nullptr);              // fill 2: falls back to the retiring output
  g.region(70, 20, 7, "nowhere", none, true);
  g.fill(8, 1, "page", nullptr);              // fill 3: newer regions, none captured
  g.region(80, 20, 8, "nowhere");
  auto r = g.retire("page", 10).out;
  const RelId outlet = g.rel("outlet"), page = g.rel("page");
  ASSERT_EQ(r.fill_rebinds.size(), 3u);
  EXPECT_EQ(r.fill_rebinds[0].fill_row, 0u);
  EXPECT_EQ(r.fill_rebinds[0].target, outlet);
  EXPECT_EQ(r.fill_rebinds[0].capture_row, std::optional<U>(1));
  EXPECT_EQ(r.fill_rebinds[1].target, outlet);
  EXPECT_EQ(r.fill_rebinds[2].target, page);
  EXPECT_EQ(r.fill_rebinds[2].capture_row, std::nullopt);
  ASSERT_EQ(r.region_rebinds.size(), 3u);
  EXPECT_EQ(r.region_rebinds[0].region_row, 0u);
  EXPECT_EQ(r.region_rebinds[1].region_row, 2u);
  EXPECT_EQ(r.region_rebinds[2].region_row, 4u);
  // Rebound fills and their newer regions never retire; fill 3 follows the rule.
  EXPECT_EQ(r.fill_rows, (Rows{3}));
  EXPECT_TRUE(r.region_rows.empty());
}

TEST(Retirement, FillRetirementRules) {
  Graph g;
  g.invocation(1, 1, "page", "body");
  g.fill(1, 1, "body", nullptr);        // 0: owner released
  g.fill(2, 1, nullptr, "body");        // 1: outlet released
  g.fill(3, 1, "other", "live");        // 2: no regions, live outlet
  g.fill(4, 1, "page", "live");         // 3: live outlet wins over the owner
  g.fill(5, 1, "page", nullptr);        // 4: a protected region keeps it
  g.region(50, 1, 5, "x");
  g.fill(6, 50, "page", nullptr);       // 5: newer than the limit
  g.fill(7, 1, "page", nullptr);        // 6: retires, and so does its old region
  g.region(70, 1, 7, "unowned");
  g.region(71, 1, 999, "unowned");      // names no fill
  auto r = g.retire("page", 10, {"live"}, {50}).out;
  EXPECT_EQ(r.fill_rows, (Rows{0, 1, 6}));
  EXPECT_EQ(r.region_rows, (Rows{1}));
}

TEST(Retirement, DuplicateIdsAreReportedByKind) {
  Graph g;
  g.region(1, 1, 1, nullptr);
  g.region(1, 1, 1, nullptr);
  g.fill(1, 1, nullptr, nullptr);
  g.fill(1, 1, nullptr, nullptr);
  auto fills_first = build_ownership_index(g.rec, g.names.size());
  ASSERT_FALSE(fills_first.ok());
  EXPECT_EQ(fills_first.error().message, "duplicate fill ID");
  g.invocation(3, 1, "a", nullptr);
  g.invocation(3, 1, "b", nullptr);
  auto inv_first = build_ownership_index(g.rec, g.names.size());
  ASSERT_FALSE(inv_first.ok());
  EXPECT_EQ(inv_first.error().message, "duplicate invocation ID");
  g.rec.fills.pop_back();
  g.rec.invocations.pop_back();
  auto regions = build_ownership_index(g.rec, g.names.size());
  ASSERT_FALSE(regions.ok());
  EXPECT_EQ(regions.error().message, "duplicate region ID");
}

// IDs index an array while they are counters and a hash table once they are
// sparse; both find every ID, miss absent ones and stop at the first repeat.
TEST(Retirement, IdIndexDenseAndSparse) {
  const std::uint64_t kTop = ~std::uint64_t{0};
  struct Case {
    std::vector<std::uint64_t> ids;
    std::optional<std::size_t> repeat;  // index of the first repeated ID
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{0, 1, 2, 3}, std::nullopt},
      {{7, 3, 5000}, std::nullopt},
      {{kTop, 0, kTop - 1, 1u << 31}, std::nullopt},
      {{4, 2, 4, 2}, 2},
      {{kTop, 5, kTop}, 2},
      {{1, 1ull << 40, 3, 1ull << 40}, 3},
  };
  for (const Case& c : cases) {
    IdIndex index;
    const bool built = index.build(c.ids);
    EXPECT_EQ(built, !c.repeat);
    const std::size_t entered = c.repeat ? *c.repeat : c.ids.size();
    for (std::size_t i = 0; i < entered; ++i) EXPECT_EQ(index.find(c.ids[i]), i);
    if (built) {
      for (std::uint64_t absent : {std::uint64_t{6}, std::uint64_t{1} << 33, kTop - 2}) {
        if (std::find(c.ids.begin(), c.ids.end(), absent) == c.ids.end()) {
          EXPECT_EQ(index.find(absent), std::nullopt);
        }
      }
    }
  }
  // Rebuilt from sparse to dense and back, nothing of the earlier IDs stays.
  IdIndex index;
  const std::vector<std::uint64_t> sparse = {kTop, 9}, dense = {0, 1};
  ASSERT_TRUE(index.build(sparse));
  ASSERT_TRUE(index.build(dense));
  EXPECT_EQ(index.find(kTop), std::nullopt);
  EXPECT_EQ(index.find(1), 1u);
  ASSERT_TRUE(index.build(sparse));
  EXPECT_EQ(index.find(1), std::nullopt);
  EXPECT_EQ(index.find(9), 1u);
}

// The relationship lists hold record indexes in record order, also for
// relationship numbers beyond the count the index was given.
TEST(Retirement, RelationshipListsInRecordOrder) {
  Graph g;
  g.invocation(1, 1, "a", "b");  // 0
  g.invocation(2, 1, "b", "a");  // 1
  g.invocation(3, 1, "a", "a");  // 2
  g.region(1, 1, 1, "a");        // 0
  g.region(2, 1, 1, "b");        // 1
  g.region(3, 1, 1, "a");        // 2
  g.link(1, 1, "b", "a");        // 0
  g.link(1, 1, "a", "a");        // 1
  using List = std::vector<Index32>;
  auto list = [](std::span<const Index32> s) { return List(s.begin(), s.end()); };
  for (std::size_t count : {g.names.size(), std::size_t{0}}) {
    auto index = build_ownership_index(g.rec, count);
    ASSERT_TRUE(index.ok());
    const RelId a = g.rel("a"), b = g.rel("b");
    EXPECT_EQ(list(index->invocations_by_relationship(a)), (List{0, 2}));
    EXPECT_EQ(list(index->invocations_by_relationship(b)), (List{1}));
    EXPECT_EQ(list(index->invocations_by_render(a)), (List{1, 2}));
    EXPECT_EQ(list(index->regions_by_outlet(a)), (List{0, 2}));
    EXPECT_EQ(list(index->regions_by_outlet(b)), (List{1}));
    EXPECT_EQ(list(index->link_parents(a)), (List{0, 1}));
    EXPECT_TRUE(index->link_parents(b).empty());
    EXPECT_TRUE(index->invocations_by_render(7).empty());
  }
}

// Record and relationship numbers are 32-bit inside the index; larger counts
// are refused before anything is allocated for them.
TEST(Retirement, IndexRefusesCountsBeyond32Bits) {
  Graph g;
  g.capture(1, "a", nullptr);
  auto too_many = build_ownership_index(g.rec, std::size_t{1} << 32);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().message, "too many ownership records");
  g.rec.captures[0].parent_id = RelId{1} << 32;
  auto far_parent = build_ownership_index(g.rec, 1);
  ASSERT_FALSE(far_parent.ok());
  EXPECT_EQ(far_parent.error().message, "too many ownership records");
  g.rec.captures.clear();
  for (RelId far : {RelId{1} << 30, ~RelId{0}}) {
    g.link(1, 1, "a", "a");
    g.rec.links.back().child_id = far;
    auto far_child = build_ownership_index(g.rec, 1);
    ASSERT_FALSE(far_child.ok());
    EXPECT_EQ(far_child.error().message, "too many ownership records");
  }
}

TEST(Retirement, DeepChainsCloseWithoutRecursion) {
  // One output owning a chain a million renders deep, regions nested as deep.
  Graph g;
  const U n = 1000000;
  g.rec.invocations.reserve(n);
  for (U i = 0; i < n; ++i) {
    InvocationRecord v;
    v.invocation_id = i;
    v.order = i;
    v.relationship_id = i;
    v.render_id = i + 1;
    g.rec.invocations.push_back(v);
    g.rec.regions.push_back({std::optional<RelId>(i), i == 0 ? std::optional<U>() : std::optional<U>(i - 1), i, i, 0, false});
    g.rec.links.push_back({i, i, i, i + 1});
  }
  auto index = build_ownership_index(g.rec, n + 1);
  ASSERT_TRUE(index.ok());
  RelSet live;
  auto prepared = prepare_retirement(*index, 0, n, live, {});
  EXPECT_EQ(prepared.output_ancestry.members.size(), 1u);
  const RelId top[] = {n};
  EXPECT_EQ(upward_closure(*index, top).members.size(), n + 1);
  auto out = close_retirement(*index, 0, n, live, prepared, {});
  EXPECT_EQ(out.invocations.size(), n);
  EXPECT_EQ(out.region_rows.size(), n);
  EXPECT_EQ(out.link_rows.size(), n);
}

}  // namespace
}  // namespace zelvo::ownership
