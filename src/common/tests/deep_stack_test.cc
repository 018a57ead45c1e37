#include "common/deep_stack.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zelvo {
namespace {

// A recursion whose frames hold 4 KiB each.
[[gnu::noinline]] std::size_t descend(std::size_t levels) {
  volatile char frame[4096];
  std::memset(const_cast<char*>(frame), static_cast<int>(levels), sizeof frame);
  if (levels == 0) return frame[17] == 0 ? 1 : 0;
  return descend(levels - 1) + (frame[100] == static_cast<char>(levels) ? 1 : 0);
}

TEST(DeepStack, RunsTheCallableToTheEndOnAStackOfTheGivenSize) {
  std::size_t got = 0;
  // 16 MiB of frames: more than a default thread stack holds.
  EXPECT_TRUE(run_with_stack(std::size_t{24} << 20, [&] { got = descend(4096); }));
  EXPECT_EQ(got, 4097u);
  int calls = 0;
  EXPECT_TRUE(run_with_stack(0, [&] { ++calls; }));  // at least the system's minimum
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zelvo
