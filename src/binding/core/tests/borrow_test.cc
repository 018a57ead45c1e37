/*
 * Checks the borrow counter directly, then through its guard. The first test walks one counter
 * through shared and exclusive borrows and their refusals; the second lets guards go out of scope
 * and expects zero.
 */
#include "binding/core/borrow.h"

#include <gtest/gtest.h>

namespace zelvo::binding {
namespace {

TEST(BorrowState, SharedAndExclusiveRules) {
  BorrowState s;
  EXPECT_EQ(s.try_shared(), BorrowRefusal::None);
  EXPECT_EQ(s.try_shared(), BorrowRefusal::None);
  EXPECT_EQ(s.count(), 2u);
  // The counter stands at 2, and an exclusive borrow succeeds only from 0.
  EXPECT_EQ(s.try_exclusive(), BorrowRefusal::Borrowed);
  s.release_shared();
  s.release_shared();
  EXPECT_EQ(s.try_exclusive(), BorrowRefusal::None);
  EXPECT_TRUE(s.exclusively_borrowed());
  EXPECT_EQ(s.try_shared(), BorrowRefusal::MutablyBorrowed);
  EXPECT_EQ(s.try_exclusive(), BorrowRefusal::Borrowed);
  s.release_exclusive();
  EXPECT_EQ(s.count(), 0u);
  EXPECT_STREQ(borrow_refusal_message(BorrowRefusal::MutablyBorrowed), "Already mutably borrowed");
  EXPECT_STREQ(borrow_refusal_message(BorrowRefusal::Borrowed), "Already borrowed");
}

TEST(BorrowGuard, ReleasesInEveryOutcome) {
  BorrowState s;
  {
    ASSERT_EQ(s.try_exclusive(), BorrowRefusal::None);
    BorrowGuard g(&s, BorrowGuard::Kind::Exclusive);
    // Moving empties `g`, so only `moved` releases the borrow when the block ends.
    BorrowGuard moved = std::move(g);
    EXPECT_TRUE(s.exclusively_borrowed());
  }
  EXPECT_EQ(s.count(), 0u);
  {
    ASSERT_EQ(s.try_shared(), BorrowRefusal::None);
    BorrowGuard g(&s, BorrowGuard::Kind::Shared);
  }
  EXPECT_EQ(s.count(), 0u);
}

}  // namespace
}  // namespace zelvo::binding
