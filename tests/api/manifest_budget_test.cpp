// The memory budget the manifest fetches share: it never lends more than it has, a holder never
// waits, a waiter holds nothing, and cancel ends a wait.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "api/manifest_budget.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// Fetchers taking room of every size (some more than the whole budget) and growing it while they
// hold it: all of them finish, and the budget never lent more than it has.
TEST(ManifestBudget, LendsOnlyWhatItHasAndEveryTakerGetsItsTurn) {
  ManifestBudget budget(100);
  const std::atomic<bool> never{false};
  auto fetcher = [&](unsigned seed) {
    std::mt19937 random(seed);
    const uint64_t sizes[] = {1, 10, 40, 70, 100, 250};
    for (int round = 0; round < 300; ++round) {
      auto lease = budget.take(sizes[random() % 6], never);
      if (!lease) return false;
      if (lease->bytes() > 100) return false;
      lease->grow_to(lease->bytes() + sizes[random() % 6]);
      std::this_thread::yield();
    }
    return true;
  };
  std::vector<std::future<bool>> fetchers;
  for (unsigned k = 0; k < 6; ++k) fetchers.push_back(std::async(std::launch::async, fetcher, k));
  for (auto& f : fetchers) {
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready) << "fetchers waiting on each other";
    EXPECT_TRUE(f.get());
  }
  EXPECT_EQ(budget.peak(), 100u);
  EXPECT_EQ(budget.lent(), 0u);
}

TEST(ManifestBudget, GrowingNeverWaitsAWaitEndsWhenRoomIsGivenBackOrOnCancel) {
  ManifestBudget budget(100);
  std::atomic<bool> cancel{false};
  auto held = budget.take(60, cancel);
  ASSERT_TRUE(held);
  auto grown = budget.lease();
  EXPECT_FALSE(grown.grow_to(50));
  EXPECT_TRUE(grown.grow_to(40));
  EXPECT_EQ(budget.lent(), 100u);

  auto waiter = std::async(std::launch::async, [&] { return budget.take(30, cancel); });
  EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
  held->release();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  auto got = waiter.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes(), 30u);

  // All of it lent, and lent for as long as the test lasts: only cancel ends this wait.
  auto rest = budget.take(30, cancel);
  ASSERT_TRUE(rest);
  auto stuck = std::async(std::launch::async, [&] { return budget.take(1, cancel); });
  EXPECT_EQ(stuck.wait_for(200ms), std::future_status::timeout);
  cancel = true;
  ASSERT_EQ(stuck.wait_for(5s), std::future_status::ready);
  auto ended = stuck.get();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().is_cancelled());
  EXPECT_EQ(budget.lent(), 100u);
}

}  // namespace
}  // namespace orvex
