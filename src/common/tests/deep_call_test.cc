#include "common/deep_call.h"
#include "common/testing/small_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace zelvo {
namespace {

// A chain of `levels` calls that fails at `fail_at` (when reached) and throws
// at `throw_at`; returns the number of levels below the call.
DeepCall<Result<int>> descend(int levels, int fail_at, int throw_at) {
  if (levels == fail_at) co_return fail(Error::value("failed at " + std::to_string(levels)));
  if (levels == throw_at) throw std::runtime_error("thrown");
  if (levels == 0) co_return 0;
  ZELVO_CO_TRY(int below, co_await descend(levels - 1, fail_at, throw_at));
  co_return below + 1;
}

// Runs `fn` on a thread whose stack holds `bytes`.
template <class Fn>
void on_small_stack(std::size_t bytes, Fn fn) {
  ASSERT_TRUE(test_support::run_on_small_stack(bytes, fn));
}

TEST(DeepCall, DeepChainsRunOnASmallStack) {
  // A hundred thousand levels on 128 KB: the frames are on the heap.
  Result<int> deep = fail(Error::value("not run"));
  Result<int> failed = fail(Error::value("not run"));
  on_small_stack(128 << 10, [&] {
    deep = run_deep(descend(100'000, -1, -1));
    failed = run_deep(descend(100'000, 10, -1));
  });
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(*deep, 100'000);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "failed at 10");
}

TEST(DeepCall, ExceptionsReachTheCaller) {
  EXPECT_THROW(static_cast<void>(run_deep(descend(1000, -1, 3))), std::runtime_error);
  auto after = run_deep(descend(5, -1, -1));  // nothing is left over from the throw
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, 5);
}

// The same chain as a member of an owner whose pool recycles the frames;
// `live` counts the frames in use, `peak` their most at once.
class PooledWalk {
 public:
  DeepFramePool& deep_frames() { return frames_; }

  DeepCall<Result<int>> descend(int levels, int fail_at, int throw_at) {
    Live one(*this);
    if (levels == fail_at) co_return fail(Error::value("failed at " + std::to_string(levels)));
    if (levels == throw_at) throw std::runtime_error("thrown");
    if (levels == 0) co_return 0;
    // Two calls per level: the frame of the first is free again for the second.
    ZELVO_CO_TRY(int first, co_await leaf(levels));
    ZELVO_CO_TRY(int below, co_await descend(levels - 1, fail_at, throw_at));
    co_return below + first;
  }

  int peak = 0;

 private:
  DeepCall<Result<int>> leaf(int) {
    Live one(*this);
    co_return 1;
  }
  struct Live {
    explicit Live(PooledWalk& w) : walk(w) { walk.peak = std::max(walk.peak, ++walk.live); }
    ~Live() { --walk.live; }
    PooledWalk& walk;
  };

  DeepFramePool frames_;
  int live = 0;
};

TEST(DeepCall, PooledFramesServeRepeatedRuns) {
  // The pool lives across runs; failures and exceptions give their frames back.
  PooledWalk walk;
  for (int round = 0; round < 3; ++round) {
    auto deep = run_deep(walk.descend(20'000, -1, -1));
    ASSERT_TRUE(deep.ok());
    EXPECT_EQ(*deep, 20'000);
    auto failed = run_deep(walk.descend(100, 40, -1));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "failed at 40");
    EXPECT_THROW(static_cast<void>(run_deep(walk.descend(100, -1, 7))), std::runtime_error);
  }
  EXPECT_EQ(walk.peak, 20'001);  // every level of the chain at once, no more
}

}  // namespace
}  // namespace zelvo
