// The count of parsed trees not yet told to the collector: a tree is told
// only once it has outlived two settles, one that dies before takes itself
// off, and past the bound everything waiting is told at once.
#include "binding/core/young_trees.h"

#include <gtest/gtest.h>

namespace zelvo::binding {
namespace {

TEST(YoungTrees, TellsOnlyTheTreesThatOutliveTwoSettles) {
  YoungTrees young;
  std::size_t tell = 1;
  const auto dies_young = young.add(100, tell);
  EXPECT_EQ(tell, 0u);
  const auto lives_on = young.add(20, tell);
  const auto dies_after_one = young.add(3, tell);
  young.died(dies_young);
  EXPECT_EQ(young.waiting(), 23u);
  EXPECT_EQ(young.settle(), 0u);  // a first collection: nothing told yet
  young.died(dies_after_one);     // released a little after it
  const auto later = young.add(5000, tell);
  EXPECT_EQ(young.settle(), 20u);  // the survivor of two
  EXPECT_EQ(young.waiting(), 5000u);
  young.died(lives_on);  // told already: changes nothing
  EXPECT_EQ(young.waiting(), 5000u);
  young.died(later);
  EXPECT_EQ(young.settle(), 0u);
  EXPECT_EQ(young.waiting(), 0u);
}

TEST(YoungTrees, PastTheBoundEverythingWaitingIsTold) {
  YoungTrees young;
  std::size_t tell = 0;
  const auto first = young.add(YoungTrees::kUnreported / 2, tell);
  EXPECT_EQ(young.settle(), 0u);
  const auto second = young.add(YoungTrees::kUnreported / 2, tell);
  EXPECT_EQ(tell, 0u);
  young.add(1, tell);  // a caller that never settles still gets told
  EXPECT_EQ(tell, YoungTrees::kUnreported + 1);
  EXPECT_EQ(young.waiting(), 0u);
  // The trees told at once take nothing off what waits after them.
  const auto after = young.add(7, tell);
  young.died(first);
  young.died(second);
  EXPECT_EQ(young.waiting(), 7u);
  young.died(after);
  young.died(after);  // never below zero
  EXPECT_EQ(young.waiting(), 0u);
}

}  // namespace
}  // namespace zelvo::binding
