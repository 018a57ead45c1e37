// Deferred release: objects are kept within the bound and destroyed when the
// owner asks, the most recently deferred first; what does not fit is destroyed
// at once; what is left goes with the holder; several threads may defer and
// release at once.
#include "common/deferred_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

// Objects that note their destruction in a shared log.
struct Noted {
  std::vector<int>* log;
  int id;
};

void destroy_noted(const void* p) {
  const auto* n = static_cast<const Noted*>(p);
  n->log->push_back(n->id);
  delete n;
}

TEST(DeferredRelease, KeepsWithinTheBoundAndReleasesNewestFirst) {
  // Each step: defer (id, bytes) or release n; the log after it and the bytes kept.
  struct Step {
    int id;            // 0: a release
    std::size_t size;  // the bytes deferred, or the count released
    std::vector<int> log;
    std::size_t kept;
  };
  const std::vector<Step> steps = {
      {1, 40, {}, 40},
      {2, 50, {}, 90},
      {3, 20, {3}, 90},  // beyond the bound of 100: destroyed at once
      {4, 10, {3}, 100},
      {0, 2, {3, 4, 2}, 40},
      {5, 0, {3, 4, 2}, 40},
      {0, 5, {3, 4, 2, 5, 1}, 0},  // more asked than kept
      {0, 1, {3, 4, 2, 5, 1}, 0},
  };
  std::vector<int> log;
  DeferredRelease later(100);
  for (const Step& s : steps) {
    if (s.id != 0) {
      later.defer(new Noted{&log, s.id}, destroy_noted, s.size);
    } else {
      const std::size_t before = later.bytes();
      EXPECT_EQ(later.release(s.size), before - s.kept);  // the bytes released
    }
    EXPECT_EQ(log, s.log) << "after step " << s.id << "/" << s.size;
    EXPECT_EQ(later.bytes(), s.kept);
  }
}

TEST(DeferredRelease, WhatIsLeftGoesWithTheHolder) {
  std::vector<int> log;
  {
    DeferredRelease later(1000);
    for (int i = 1; i <= 4; ++i) later.defer(new Noted{&log, i}, destroy_noted, 10);
    later.release(1);
    EXPECT_EQ(log, (std::vector<int>{4}));
    EXPECT_EQ(later.size(), 3u);
  }
  EXPECT_EQ(log.size(), 4u);
}

TEST(DeferredRelease, ThreadsDeferAndReleaseAtOnce) {
  std::atomic<int> destroyed{0};
  struct Counted {
    std::atomic<int>* count;
    std::string payload;
  };
  auto destroy = [](const void* p) {
    const auto* c = static_cast<const Counted*>(p);
    c->count->fetch_add(1);
    delete c;
  };
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  {
    DeferredRelease later(64 * 100);  // room for 100 at a time
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          later.defer(new Counted{&destroyed, std::string(40, 'x')}, destroy, 64);
          if (i % 3 == 0) later.release(2);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(later.bytes(), later.max_bytes());
    EXPECT_EQ(destroyed.load() + static_cast<int>(later.size()), kThreads * kEach);
  }
  EXPECT_EQ(destroyed.load(), kThreads * kEach);
}

}  // namespace
}  // namespace zelvo
