/*
 * Checks that keyed_hash tells near inputs apart and that two maps keep the index a key was first
 * given. The integer map takes the index from its caller, while the text map numbers its keys in
 * order of insertion and gives a key back by its index.
 */
#include "common/flat_index_map.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvo {
namespace {

TEST(KeyedHash, EqualInputsHashEqualAndNearInputsDiffer) {
  EXPECT_EQ(keyed_hash(std::string_view("render-1")), keyed_hash(std::string_view("render-1")));
  EXPECT_NE(keyed_hash(std::string_view("render-1")), keyed_hash(std::string_view("render-2")));
  EXPECT_NE(keyed_hash(std::string_view("")), keyed_hash(std::string_view(std::string(1, '\0'))));
  EXPECT_NE(keyed_hash(std::uint64_t{0}), keyed_hash(std::uint64_t{1}));
}

TEST(FlatIndexMap, KeepsTheFirstIndexOfAKey) {
  U64IndexMap m;
  // The low 32 bits of every key are zero, so the keys differ only in their upper half.
  for (std::uint64_t k = 0; k < 5000; ++k) EXPECT_TRUE(m.insert(k << 32, k).second);
  EXPECT_EQ(m.size(), 5000u);
  auto again = m.insert(7ull << 32, 99);
  EXPECT_FALSE(again.second);
  EXPECT_EQ(again.first, 7u);
  EXPECT_EQ(m.find(123ull << 32), std::optional<std::uint64_t>(123));
  EXPECT_EQ(m.find(5), std::nullopt);

  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back("rel-" + std::to_string(i));
  TextIndexMap b;
  EXPECT_EQ(b.find("rel-1"), std::nullopt);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(b.insert(keys[i]), std::make_pair(std::uint64_t{i}, true));
  EXPECT_EQ(b.insert(std::string("rel-5")), std::make_pair(std::uint64_t{5}, false));
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(b.find(keys[i]), std::optional<std::uint64_t>(i));
  // A common prefix of all the stored keys is not itself a key: the whole text must match.
  EXPECT_EQ(b.find("rel-"), std::nullopt);
  EXPECT_EQ(b.text(7), "rel-7");
  b.clear();
  m.clear();
  EXPECT_EQ(b.find("rel-1"), std::nullopt);
  EXPECT_EQ(m.find(0), std::nullopt);
  EXPECT_TRUE(b.insert("x").second);
}

}  // namespace
}  // namespace zelvo
