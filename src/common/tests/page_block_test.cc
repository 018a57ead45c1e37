#include "common/page_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace zelvo {
namespace {

// Growing keeps every byte written so far, through moves of the pages;
// shrinking keeps the bytes below the new size; a moved-from block is empty.
TEST(PageBlock, GrowsAndShrinksKeepingContents) {
  PageBlock block;
  EXPECT_EQ(block.capacity(), 0u);
  std::size_t written = 0;
  for (std::size_t want : {std::size_t{1}, std::size_t{5000}, std::size_t{70000}, std::size_t{3} << 20}) {
    block.reserve(want);
    ASSERT_GE(block.capacity(), want);
    auto* bytes = static_cast<std::uint8_t*>(block.data());
    for (std::size_t i = 0; i < written; ++i) ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i * 7)) << i;
    for (std::size_t i = written; i < want; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    written = want;
  }
  block.reserve(10);  // never shrinks
  EXPECT_GE(block.capacity(), written);
  block.shrink_to(70001);
  EXPECT_LT(block.capacity(), written);
  EXPECT_GE(block.capacity(), 70001u);
  auto* bytes = static_cast<std::uint8_t*>(block.data());
  for (std::size_t i = 0; i < 70001; ++i) ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i * 7)) << i;

  PageBlock moved(std::move(block));
  EXPECT_EQ(block.capacity(), 0u);
  EXPECT_EQ(block.data(), nullptr);
  EXPECT_EQ(moved.data(), bytes);
  moved.shrink_to(0);
  EXPECT_EQ(moved.capacity(), 0u);
}

// A refused mapping is std::bad_alloc, not a crash.
TEST(PageBlock, RefusalIsBadAlloc) {
  PageBlock block;
  EXPECT_THROW(block.reserve(~std::size_t{0} / 4 * 3), std::bad_alloc);
  EXPECT_THROW(block.reserve(std::size_t{1} << 60), std::bad_alloc);
  EXPECT_EQ(block.capacity(), 0u);
}

// Only the whole pages inside the range are dropped: the bytes before the
// first page boundary and after the last one keep their values.
TEST(PageBlock, ReleasePagesKeepsPartialPages) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = 5 * page;
  PageBlock block;
  block.reserve(size);
  auto* base = static_cast<char*>(block.data());
  std::memset(base, 'x', size);
  // From 100 bytes into the first page to 100 bytes into the fifth.
  release_pages(base + 100, 4 * page);
  for (std::size_t i = 0; i < size; ++i) {
    const bool dropped = i >= page && i < 4 * page;
    ASSERT_EQ(base[i], dropped ? '\0' : 'x') << i;
  }
  release_pages(base + 1, 10);  // inside one page: nothing
  EXPECT_EQ(base[5], 'x');
}

// A pass that releases behind itself drops only whole pages that lie inside
// the part of the array already passed: the bytes around the array, those
// of a page the array shares with them, and every element not yet passed
// keep their values, whatever the array's offset and the pass's steps.
TEST(PageBlock, ReleaseBehindDropsOnlyPassedPages) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = 96 * page;
  PageBlock block;
  block.reserve(size);
  auto* base = static_cast<std::uint64_t*>(block.data());
  const std::size_t words = size / sizeof(std::uint64_t);
  for (std::size_t offset : {std::size_t{0}, std::size_t{3}, std::size_t{509}}) {
    for (std::size_t stride : {std::size_t{1}, std::size_t{777}, std::size_t{4096}}) {
      for (std::size_t i = 0; i < words; ++i) base[i] = i + 1;
      std::uint64_t* array = base + offset;
      const std::size_t count = words - offset - 300;
      ReleaseBehind behind(array, count);
      std::size_t passed = 0;
      while (passed < count) {
        passed = std::min(count, passed + stride);
        behind.passed(array + passed);
        // What is not yet passed, and what lies after the array, is intact.
        for (std::size_t i = offset + passed; i < words; i += 61) ASSERT_EQ(base[i], i + 1) << i;
      }
      const auto first_page = (reinterpret_cast<std::uintptr_t>(array) + page - 1) / page * page;
      std::size_t dropped = 0;
      for (std::size_t i = 0; i < words; ++i) {
        const auto at = reinterpret_cast<std::uintptr_t>(base + i);
        const bool inside = i >= offset && i < offset + count;
        if (!inside || at < first_page) {
          ASSERT_EQ(base[i], i + 1) << "offset " << offset << " stride " << stride << " word " << i;
        }
        dropped += base[i] == 0;
      }
      // Most of the array went back (all but the last step and the edge pages).
      EXPECT_GT(dropped * sizeof(std::uint64_t), size - 3 * ReleaseBehind::kStep);
    }
  }
  // A short array is never released.
  for (std::size_t i = 0; i < words; ++i) base[i] = i + 1;
  ReleaseBehind short_one(base, ReleaseBehind::kStep / sizeof(std::uint64_t));
  short_one.passed(base + ReleaseBehind::kStep / sizeof(std::uint64_t));
  EXPECT_EQ(base[0], 1u);
  EXPECT_EQ(base[page / sizeof(std::uint64_t)], page / sizeof(std::uint64_t) + 1);
}

}  // namespace
}  // namespace zelvo
