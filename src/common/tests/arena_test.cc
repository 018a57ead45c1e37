// The arena's block caches: blocks given back by one arena are taken by the
// next, and a cache never holds more than its bound; the shared cache does so
// for arenas on several threads and outlives the arenas that hold it.
#include "common/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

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

TEST(SharedBlockCache, TakesOnlyABlockThatFitsTheRequest) {
  SharedBlockCache cache(std::size_t{1} << 20);
  std::vector<ArenaBlock> blocks;
  for (std::size_t size : {std::size_t{4096}, std::size_t{64} << 10, std::size_t{16} << 10}) {
    blocks.push_back({std::unique_ptr<char[]>(new char[size]), size});
  }
  cache.give(blocks);
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(cache.bytes(), std::size_t{84} << 10);
  // The smallest block of at least the size asked for, at most twice it.
  EXPECT_EQ(cache.take(9000).size, std::size_t{16} << 10);
  EXPECT_EQ(cache.take(1000).data, nullptr);  // 4 KiB is too large for it
  EXPECT_EQ(cache.take(100000).data, nullptr);
  EXPECT_EQ(cache.take(20000).data, nullptr);  // 64 KiB is too large for it
  EXPECT_EQ(cache.take(40000).size, std::size_t{64} << 10);
  EXPECT_EQ(cache.take(4096).size, 4096u);
  EXPECT_EQ(cache.bytes(), 0u);
}

// A collector that frees dead trees in batches gives back hundreds of blocks
// at once: each take still finds the smallest fitting size, and of that size
// the block given back last (the likeliest in the processor's cache).
TEST(SharedBlockCache, TakesTheLastGivenOfTheSmallestFittingSize) {
  SharedBlockCache cache(std::size_t{64} << 20);
  std::vector<ArenaBlock> blocks;
  std::vector<const char*> given_4k, given_9k;
  for (int i = 0; i < 600; ++i) {
    const std::size_t size = i % 3 == 0 ? 9240 : 4620;
    blocks.push_back({std::unique_ptr<char[]>(new char[size]), size});
    (size == 9240 ? given_9k : given_4k).push_back(blocks.back().data.get());
  }
  cache.give(blocks);
  struct Case {
    std::size_t ask;
    std::size_t size;                 // 0: none fits
    std::vector<const char*>* order;  // given of that size, the last taken first
  };
  const Case cases[] = {
      {4000, 4620, &given_4k}, {4620, 4620, &given_4k}, {5000, 9240, &given_9k},
      {9240, 9240, &given_9k}, {2000, 0, nullptr},      {20000, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ask);
    ArenaBlock b = cache.take(c.ask);
    if (c.size == 0) {
      EXPECT_EQ(b.data, nullptr);
      continue;
    }
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.size, c.size);
    EXPECT_EQ(b.data.get(), c.order->back());
    c.order->pop_back();
  }
  // Emptied size by size, the smaller first while it lasts.
  std::size_t taken = 0;
  for (;;) {
    ArenaBlock b = cache.take(4620);
    if (b.data == nullptr) break;
    EXPECT_EQ(b.size, given_4k.empty() ? 9240u : 4620u);
    (given_4k.empty() ? given_9k : given_4k).pop_back();
    ++taken;
  }
  EXPECT_EQ(taken, 596u);
  EXPECT_EQ(cache.bytes(), 0u);
}

// bytes_reused counts the blocks an arena took from a cache, not those it
// allocated: the first arena of a cache allocates all of its own, the next
// one doing the same work takes every block back, and one that outgrows the
// kept blocks allocates the rest.
TEST(SharedBlockCache, ArenaCountsTheBytesItReused) {
  auto cache = std::make_shared<SharedBlockCache>(std::size_t{8} << 20);
  std::size_t first_reserved = 0;
  {
    Arena first(4096, std::size_t{64} << 10, cache);
    fill(first, 400, 300);
    first_reserved = first.bytes_reserved();
    EXPECT_EQ(first.bytes_reused(), 0u);
  }
  {
    Arena same(4096, std::size_t{64} << 10, cache);
    fill(same, 400, 300);
    EXPECT_GT(same.bytes_reused(), 0u);
    EXPECT_EQ(same.bytes_reused(), same.bytes_reserved());
  }
  {
    Arena larger(4096, std::size_t{64} << 10, cache);
    fill(larger, 4000, 300);
    EXPECT_LE(larger.bytes_reused(), first_reserved);
    EXPECT_GT(larger.bytes_reused(), 0u);
    EXPECT_LT(larger.bytes_reused(), larger.bytes_reserved());
    Arena moved = std::move(larger);
    EXPECT_LT(moved.bytes_reused(), moved.bytes_reserved());
  }
  Arena without(4096, std::size_t{64} << 10);
  fill(without, 400, 300);
  EXPECT_EQ(without.bytes_reused(), 0u);
}

TEST(SharedBlockCache, ArenasOnManyThreadsShareItWithinItsBound) {
  const std::size_t bound = std::size_t{1} << 20;
  auto cache = std::make_shared<SharedBlockCache>(bound);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([cache, t] {
      for (int round = 0; round < 50; ++round) {
        Arena arena(4096, std::size_t{64} << 10, cache);
        const auto at = fill(arena, 200 + 100 * ((round + t) % 7), 300);
        ASSERT_EQ(at.size(), static_cast<std::size_t>(200 + 100 * ((round + t) % 7)));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_GT(cache->bytes(), 0u);
  EXPECT_LE(cache->bytes(), bound);
}

TEST(SharedBlockCache, ArenasKeepItAliveAndMayDieOnAnyThread) {
  std::weak_ptr<SharedBlockCache> watch;
  Arena first, second;
  {
    auto cache = std::make_shared<SharedBlockCache>(std::size_t{1} << 20);
    watch = cache;
    first = Arena(4096, std::size_t{64} << 10, cache);
    second = Arena(4096, std::size_t{64} << 10, cache);
    fill(first, 100, 500);
    fill(second, 100, 500);
  }
  ASSERT_FALSE(watch.expired());  // the arenas hold it
  std::thread([a = std::move(first)]() mutable { a.reset(); }).join();
  ASSERT_FALSE(watch.expired());
  EXPECT_GE(watch.lock()->bytes(), 4096u);  // given back on the other thread
  std::thread([b = std::move(second)] {}).join();
  EXPECT_TRUE(watch.expired());  // the last arena took it along
}

}  // namespace
}  // namespace zelvo
