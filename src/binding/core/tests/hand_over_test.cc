// Results left by a call outside the C API and taken by ticket: each once,
// from any thread, and at most kMostWaiting of them held for callers that
// never come back.
#include "binding/core/hand_over.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::binding {
namespace {

TEST(HandOver, EachTicketTakesItsOwnValueOnce) {
  // A move-only value type makes this test also prove that put and take never copy.
  HandOver<std::unique_ptr<std::string>> handed;
  const auto a = handed.put(std::make_unique<std::string>("a"));
  const auto b = handed.put(std::make_unique<std::string>("b"));
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  // Tickets start at 1 because the counter is raised before use, so 0 matches nothing; `b + 1` has
  // not been handed out yet.
  EXPECT_FALSE(handed.take(0).has_value());
  EXPECT_FALSE(handed.take(b + 1).has_value());
  auto got_b = handed.take(b);
  ASSERT_TRUE(got_b.has_value());
  EXPECT_EQ(**got_b, "b");
  EXPECT_FALSE(handed.take(b).has_value());  // taken already
  EXPECT_EQ(**handed.take(a), "a");
  EXPECT_EQ(handed.waiting(), 0u);
}

TEST(HandOver, AbandonedValuesAreDroppedOldestFirst) {
  HandOver<std::shared_ptr<int>> handed;
  auto first = std::make_shared<int>(0);
  const auto abandoned = handed.put(std::shared_ptr<int>(first));
  std::vector<std::uint64_t> tickets;
  // Starts at 1 because `abandoned` already holds a place: 63 more puts fill all 64.
  for (std::size_t i = 1; i < HandOver<std::shared_ptr<int>>::kMostWaiting; ++i) {
    tickets.push_back(handed.put(std::make_shared<int>(static_cast<int>(i))));
  }
  // The owners are `first` and the waiting copy, so a full queue has dropped nothing yet.
  EXPECT_EQ(first.use_count(), 2);
  const auto newest = handed.put(std::make_shared<int>(-1));
  EXPECT_EQ(first.use_count(), 1);  // released, not held for ever
  EXPECT_FALSE(handed.take(abandoned).has_value());
  // One value was dropped for the one added, and the failed take removed nothing.
  EXPECT_EQ(handed.waiting(), HandOver<std::shared_ptr<int>>::kMostWaiting);
  EXPECT_EQ(**handed.take(tickets.front()), 1);
  EXPECT_EQ(**handed.take(newest), -1);
}

TEST(HandOver, ThreadsTakeWhatTheyPut) {
  HandOver<int> handed;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counts need no lock.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Values differ across threads because `i` stays below 100000: thread 3 at step 5 puts
        // 300005.
        const int value = t * 100000 + i;
        const auto ticket = handed.put(int(value));
        // Each thread takes before it puts again, so at most eight values wait and none is
        // dropped.
        auto got = handed.take(ticket);
        if (!got || *got != value) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  EXPECT_EQ(handed.waiting(), 0u);
}

}  // namespace
}  // namespace zelvo::binding
