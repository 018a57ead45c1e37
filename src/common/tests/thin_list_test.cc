// ThinList: one pointer while empty, and the value semantics of a vector.
#include "common/thin_list.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace zelvo {
namespace {

// Checked at compile time, so a second data member in the list stops the build here instead of
// growing each record that holds one.
static_assert(sizeof(ThinList<std::string>) == sizeof(void*));

using List = ThinList<std::string>;

TEST(ThinList, ReadsLikeItsVectorEmptyOrNot) {
  for (const std::vector<std::string>& items :
       {std::vector<std::string>{}, std::vector<std::string>{"a"},
        std::vector<std::string>{"a", "b", "c"}}) {
    const List list(items);
    // With no items this binds to the static empty vector that all lists of the type share, so
    // reading allocates nothing.
    const std::vector<std::string>& as_vector = list;
    EXPECT_EQ(as_vector, items);
    EXPECT_EQ(list.size(), items.size());
    EXPECT_EQ(list.empty(), items.empty());
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), items);
    std::span<const std::string> span = list;
    EXPECT_EQ(span.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(list[i], items[i]);
  }
}

TEST(ThinList, CopiesAreValuesOfTheirOwn) {
  List a{"x", "y"};
  List b = a;
  EXPECT_TRUE(a == b);
  // Had the copy shared its heap vector, these two changes to b would show up in a.
  b.push_back("z");
  b[0] = "w";
  EXPECT_EQ(a.vector(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(b.vector(), (std::vector<std::string>{"w", "y", "z"}));
  EXPECT_FALSE(a == b);
  a = b;
  EXPECT_TRUE(a == b);
  List moved = std::move(a);
  EXPECT_TRUE(moved == b);
  // Both sides hold a null pointer: the constructor drops an empty vector instead of storing it.
  EXPECT_TRUE(List() == List(std::vector<std::string>{}));
}

TEST(ThinList, AppendsAndInserts) {
  List list;
  std::vector<std::string> more{"b", "c"};
  // Here end() is null, so insert uses index 0 rather than subtracting pointers.
  list.insert(list.end(), more.begin(), more.end());  // into an empty list
  list.insert(list.begin(), more.begin(), more.begin() + 1);
  // The arguments go to std::string(2, 'd'), which makes "dd".
  list.emplace_back(2, 'd');
  list.insert(list.end(), more.end(), more.end());  // nothing
  EXPECT_EQ(list.vector(), (std::vector<std::string>{"b", "b", "c", "dd"}));
  EXPECT_EQ(list.back(), "dd");
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
}

}  // namespace
}  // namespace zelvo
