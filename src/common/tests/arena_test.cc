// The arena's block cache: blocks given back by one arena are taken by the
// next, and the cache never holds more than its bound.
#include "common/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace zelvo {
namespace {

// Fills an arena with `count` allocations of `size` bytes; returns their addresses.
std::set<std::uintptr_t> fill(Arena& arena, int count, std::size_t size) {
  std::set<std::uintptr_t> at;
  for (int i = 0; i < count; ++i) {
    auto* p = static_cast<char*>(arena.allocate(size, 8));
    p[0] = p[size - 1] = 1;  // the memory is the arena's to use
    at.insert(reinterpret_cast<std::uintptr_t>(p));
  }
  return at;
}

TEST(BlockCache, NextArenaTakesTheBlocksBack) {
  BlockCache cache(std::size_t{8} << 20);
  std::size_t reserved = 0;
  {
    Arena arena(cache);
    fill(arena, 3000, 700);
    reserved = arena.bytes_reserved();
    EXPECT_EQ(cache.bytes(), 0u);
  }
  EXPECT_EQ(cache.bytes(), reserved);  // every block came back
  {
    Arena arena(cache);
    fill(arena, 3000, 700);
    // The same work is done in kept blocks (the largest first), without new ones.
    EXPECT_EQ(arena.bytes_reserved() + cache.bytes(), reserved);
  }
  EXPECT_EQ(cache.bytes(), reserved);
  // A request larger than every kept block gets none.
  EXPECT_EQ(cache.take(reserved + 1).data, nullptr);
  ArenaBlock largest = cache.take(1);
  ASSERT_NE(largest.data, nullptr);
  EXPECT_EQ(cache.bytes(), reserved - largest.size);
}

TEST(BlockCache, HoldsNoMoreThanItsBound) {
  for (std::size_t bound : {std::size_t{0}, std::size_t{4096}, std::size_t{100} << 10, std::size_t{1} << 20}) {
    SCOPED_TRACE(bound);
    BlockCache cache(bound);
    for (int round = 0; round < 3; ++round) {
      Arena arena(cache);
      fill(arena, 2000, 1500);  // about 3 MB
      arena.reset();
      EXPECT_LE(cache.bytes(), bound);
      fill(arena, 10, 100);  // a reset arena takes from the cache again
    }
    EXPECT_LE(cache.bytes(), bound);
  }
}

TEST(BlockCache, MovedArenaGivesBackToItsCache) {
  BlockCache cache(std::size_t{1} << 20);
  Arena outer;
  {
    Arena arena(cache);
    fill(arena, 10, 1000);
    outer = std::move(arena);
  }
  EXPECT_EQ(cache.bytes(), 0u);  // the blocks moved with the arena
  outer.reset();
  EXPECT_GT(cache.bytes(), 0u);
}

}  // namespace
}  // namespace zelvo
