#include "common/bounded_stack.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo {
namespace {

// Fills the stack to its size and past it: the push that finds it full is
// refused and leaves the items as they were; dropping items makes room again.
TEST(BoundedStack, RefusesPastItsSizeAndKeepsOrder) {
  struct Item {
    int a;
    const char* b;
  };
  BoundedStack<Item, 3> stack;
  EXPECT_EQ(stack.size(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(stack.push({i, "x"}));
  EXPECT_FALSE(stack.push({9, "y"}));
  ASSERT_EQ(stack.size(), 3u);
  std::vector<int> seen;
  for (const Item& item : stack) seen.push_back(item.a);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(stack.back().a, 2);
  stack.pop();
  EXPECT_EQ(stack.back().a, 1);
  stack[0].a = 7;
  stack.resize(1);
  EXPECT_EQ(stack.size(), 1u);
  EXPECT_TRUE(stack.push({4, "z"}));
  EXPECT_TRUE(stack.push({5, "z"}));
  EXPECT_FALSE(stack.push({6, "z"}));
  EXPECT_EQ(stack[0].a, 7);
  EXPECT_EQ(stack[2].a, 5);
}

}  // namespace
}  // namespace zelvo
