#include "common/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo {
namespace {

// A threshold far below the default, so that the tests stay small.
constexpr std::size_t kThreshold = std::size_t{256} << 10;

// True when the kernel still has the page at `p` mapped in this process.
bool page_mapped(const char* p) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~(page - 1));
  unsigned char state = 0;
  return mincore(start, 1, &state) == 0 || errno != ENOMEM;
}

// Appends of every size, from empty to across the move into a mapping, read
// back as one std::string written the same way; reserve and a move keep the bytes.
TEST(PageBuffer, BehavesAsOneString) {
  PageBuffer buffer(kThreshold);
  std::string model;
  EXPECT_TRUE(buffer.empty());
  buffer.append("");
  EXPECT_EQ(buffer.view(), "");
  for (std::size_t i = 0; model.size() < 3 * kThreshold; ++i) {
    std::string piece((i * 131) % 9000, static_cast<char>('a' + i % 26));
    piece += std::to_string(i);
    buffer.append(piece);
    model += piece;
    ASSERT_EQ(buffer.size(), model.size());
    ASSERT_GE(buffer.capacity(), buffer.size());
    ASSERT_EQ(buffer.mapped(), buffer.capacity() >= kThreshold) << i;
    if (i == 40) buffer.reserve(buffer.size() + 1000);
  }
  EXPECT_TRUE(buffer.mapped());
  EXPECT_EQ(buffer.view(), model);
  PageBuffer moved(std::move(buffer));
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(moved.view(), model);
  EXPECT_EQ(moved.map_threshold(), kThreshold);
  EXPECT_EQ(PageBuffer().map_threshold(), PageBuffer::kMapThreshold);
  buffer = std::move(moved);
  EXPECT_EQ(buffer.to_string(), model);

  // A reserve made before the first byte maps at once and keeps later appends in place.
  PageBuffer reserved(kThreshold);
  reserved.reserve(kThreshold * 2);
  ASSERT_TRUE(reserved.mapped());
  const char* start = reserved.data();
  reserved.append(model.substr(0, kThreshold));
  EXPECT_EQ(reserved.data(), start);
  EXPECT_EQ(reserved.view(), model.substr(0, kThreshold));

  // A heap block already past a threshold lowered later (a kept buffer lent
  // to a reader that wants its pages) moves into a mapping when it next grows.
  PageBuffer lent;
  lent.append(model.substr(0, 2 * kThreshold));
  ASSERT_FALSE(lent.mapped());
  lent.set_map_threshold(kThreshold);
  lent.reserve(lent.capacity() + 1);
  EXPECT_TRUE(lent.mapped());
  lent.append(model.substr(2 * kThreshold));
  EXPECT_EQ(lent.view(), model);
}

// Read out from the end, as a copy into another buffer does: every truncate
// keeps the bytes before it, and the pages past it are no longer mapped.
TEST(PageBuffer, TruncateReturnsTheTailPages) {
  PageBuffer buffer(kThreshold);
  std::string model;
  for (int i = 0; model.size() < 4 * kThreshold + 123; ++i) {
    model += std::to_string(i * 7919) + ",";
  }
  buffer.append(model);
  ASSERT_TRUE(buffer.mapped());
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t at : {model.size() - 1, model.size() - 1 - page, std::size_t{3} * page + 5,
                         std::size_t{3} * page, std::size_t{1}}) {
    const char* end = buffer.data() + buffer.capacity() - 1;
    buffer.truncate(at);
    ASSERT_EQ(buffer.view(), model.substr(0, at));
    EXPECT_EQ(buffer.capacity() % page, 0u);
    EXPECT_GE(buffer.capacity(), at);
    EXPECT_LT(buffer.capacity() - at, page);
    if (end >= buffer.data() + buffer.capacity()) {
      EXPECT_FALSE(page_mapped(end)) << at;
    }
    EXPECT_TRUE(page_mapped(buffer.data() + at - 1));
  }
  buffer.truncate(5);  // longer than the text: nothing changes
  EXPECT_EQ(buffer.view(), "0");
  buffer.truncate(0);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.capacity(), 0u);
  buffer.append("again");
  EXPECT_EQ(buffer.view(), "again");

  // A buffer on the heap truncates in place.
  PageBuffer small("abcdef");
  ASSERT_FALSE(small.mapped());
  small.truncate(2);
  EXPECT_EQ(small.view(), "ab");
}

}  // namespace
}  // namespace zelvo
