// ArenaList: a vector's reading and value semantics, whether its items lie on
// the heap or in an arena; std::vector is the oracle for every change.
#include "common/arena_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zelvo {
namespace {

static_assert(sizeof(ArenaList<std::string>) == sizeof(void*));

using List = ArenaList<std::string>;

std::vector<std::string> items_of(const List& l) { return {l.begin(), l.end()}; }

// Long strings, so that a lost or doubled destruction shows under the
// sanitizers.
std::string item(int i) { return "item number " + std::to_string(i) + std::string(20, 'x'); }

TEST(ArenaList, PlacedInAnArenaAtItsExactSize) {
  Arena arena(256);
  std::vector<std::string> scratch{item(1), item(2), item(3)};
  List l = List::in(arena, std::span<std::string>(scratch));
  EXPECT_TRUE(l.in_arena());
  EXPECT_EQ(l.size(), 3u);
  EXPECT_EQ(l.capacity(), 3u);
  EXPECT_EQ(items_of(l), (std::vector<std::string>{item(1), item(2), item(3)}));
  // A copy is its own, on the heap, and equal.
  List copy = l;
  EXPECT_FALSE(copy.in_arena());
  EXPECT_EQ(copy, l);
  copy[0] = "changed";
  EXPECT_EQ(l[0], item(1));
  EXPECT_NE(copy, l);
  // Moving keeps the items where they are.
  List moved = std::move(l);
  EXPECT_TRUE(moved.in_arena());
  EXPECT_TRUE(l.empty());
  EXPECT_TRUE(List::in(arena, std::span<std::string>()).empty());
}

// A builder's lists: placed at their exact size, or grown on the heap and
// settled; in the arena when there is one, else on the heap.
TEST(ArenaList, PlacedOrSettledInTheArenaWhenGivenOne) {
  for (bool with_arena : {false, true}) {
    SCOPED_TRACE(with_arena);
    Arena arena(128);
    Arena* records = with_arena ? &arena : nullptr;
    std::vector<std::string> scratch{item(1), item(2)};
    const List placed = List::placed(records, scratch);
    EXPECT_EQ(placed.in_arena(), with_arena);
    EXPECT_EQ(placed.capacity(), 2u);
    EXPECT_EQ(items_of(placed), (std::vector<std::string>{item(1), item(2)}));
    List grown;
    for (int i = 0; i < 5; ++i) grown.push_back(item(i));
    grown.settle(records);
    EXPECT_EQ(grown.in_arena(), with_arena);
    EXPECT_EQ(grown.capacity(), with_arena ? 5u : 8u);
    EXPECT_EQ(items_of(grown), (std::vector<std::string>{item(0), item(1), item(2), item(3), item(4)}));
    List none;
    none.settle(records);
    EXPECT_EQ(none.capacity(), 0u);  // an empty list takes no room
  }
}

// Random changes to a heap list and to an arena list, each checked against a
// vector given the same changes.
TEST(ArenaList, ChangesAsAVectorWouldOnTheHeapAndInAnArena) {
  std::mt19937 rng(7);
  for (bool start_in_arena : {false, true}) {
    Arena arena(128);
    std::vector<std::string> oracle{item(0), item(1)};
    std::vector<std::string> scratch = oracle;
    List l = start_in_arena ? List::in(arena, std::span<std::string>(scratch)) : List(oracle);
    for (int step = 0; step < 2000; ++step) {
      const int op = static_cast<int>(rng() % 7);
      const std::size_t at = oracle.empty() ? 0 : rng() % (oracle.size() + 1);
      switch (op) {
        case 0:
          l.push_back(item(step));
          oracle.push_back(item(step));
          break;
        case 1:
          if (!oracle.empty()) {
            l.pop_back();
            oracle.pop_back();
          }
          break;
        case 2: {
          std::vector<std::string> added{item(step), item(-step)};
          l.insert(l.begin() + at, added.begin(), added.end());
          oracle.insert(oracle.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
          break;
        }
        case 3:
          if (at < oracle.size()) {
            l.erase(l.begin() + at);
            oracle.erase(oracle.begin() + static_cast<std::ptrdiff_t>(at));
          }
          break;
        case 4:
          if (!oracle.empty()) {
            // An item of the list itself, appended when the list must grow.
            l.push_back(l.front());
            oracle.push_back(oracle.front());
          }
          break;
        case 6: {
          // Items of the list itself, inserted in its room or past it.
          const std::size_t n = std::min<std::size_t>(oracle.size(), 2);
          l.insert(l.begin() + at, l.begin(), l.begin() + n);
          const std::vector<std::string> added(oracle.begin(), oracle.begin() + static_cast<std::ptrdiff_t>(n));
          oracle.insert(oracle.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
          break;
        }
        case 5:
          if (rng() % 50 == 0) {
            l.clear();
            oracle.clear();
          }
          break;
      }
      ASSERT_EQ(items_of(l), oracle) << "step " << step;
    }
  }
}

TEST(ArenaList, RemovingAndRefillingAnArenaListStaysInPlace) {
  Arena arena(128);
  std::vector<std::string> scratch{item(1), item(2), item(3)};
  List l = List::in(arena, std::span<std::string>(scratch));
  const std::string* where = l.data();
  l.pop_back();
  l.push_back(item(4));
  EXPECT_TRUE(l.in_arena());
  EXPECT_EQ(l.data(), where);
  l.push_back(item(5));  // past its room: to the heap
  EXPECT_FALSE(l.in_arena());
  EXPECT_EQ(items_of(l), (std::vector<std::string>{item(1), item(2), item(4), item(5)}));
}

}  // namespace
}  // namespace zelvo
