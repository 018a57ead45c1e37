#include "common/page_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace zelvo
