// The memory budget the manifest fetches share: it never lends more than it has, a holder never
// waits, a waiter holds nothing, and cancel ends a wait.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "api/manifest_budget.h"
#include "support/bounded.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// Fetchers taking room of every size (some more than the whole budget) and growing it while they
// hold it: all of them finish, and the budget never lent more than it has.
TEST(ManifestBudget, LendsOnlyWhatItHasAndEveryTakerGetsItsTurn) {
  ManifestBudget budget(100);
  // Set only when the fetchers are stuck, so that the test ends.
  std::atomic<bool> stuck{false};
  auto fetcher = [&](unsigned seed) {
    std::mt19937 random(seed);
    const uint64_t sizes[] = {1, 10, 40, 70, 100, 250};
    for (int round = 0; round < 300; ++round) {
      auto lease = budget.take(sizes[random() % 6], stuck);
      if (!lease) return false;
      if (lease->bytes() > 100) return false;
      lease->grow_to(lease->bytes() + sizes[random() % 6]);
      std::this_thread::yield();
    }
    return true;
  };
  std::vector<std::unique_ptr<testing::ReleasableCall<bool>>> fetchers;
  for (unsigned k = 0; k < 6; ++k)
    fetchers.push_back(std::make_unique<testing::ReleasableCall<bool>>([&, k] { return fetcher(k); }, [&] { stuck = true; }));
  for (auto& f : fetchers) EXPECT_EQ(f->within(testing::stretched(60s)), std::optional(true)) << "fetchers waiting on each other";
  EXPECT_EQ(budget.peak(), 100u);
  EXPECT_EQ(budget.lent(), 0u);
}

TEST(ManifestBudget, GrowingNeverWaitsAWaitEndsWhenRoomIsGivenBackOrOnCancel) {
  ManifestBudget budget(100);
  std::atomic<bool> cancel{false};
  auto held = budget.take(60, cancel);
  ASSERT_TRUE(held);
  auto grown = budget.lease();
  // A growth that waited for room would be freed by the room given back.
  auto grow = [&](uint64_t bytes) {
    testing::ReleasableCall<bool> call([&] { return grown.grow_to(bytes); }, [&] {
      cancel = true;
      held->release();
    });
    return call.within(testing::promptly());
  };
  EXPECT_EQ(grow(50), std::optional(false));
  EXPECT_EQ(grow(40), std::optional(true));
  EXPECT_EQ(budget.lent(), 100u);

  testing::ReleasableCall<Result<ManifestBudget::Lease>> waiter([&] { return budget.take(30, cancel); },
                                                                [&] { cancel = true; });
  EXPECT_TRUE(waiter.waits_for(200ms));
  held->release();
  auto got = waiter.within(testing::promptly());
  ASSERT_TRUE(got) << "still waiting with the room given back";
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->bytes(), 30u);

  // All of it lent, and lent for as long as the test lasts: only cancel ends this wait.
  auto rest = budget.take(30, cancel);
  ASSERT_TRUE(rest);
  testing::ReleasableCall<Result<ManifestBudget::Lease>> stuck([&] { return budget.take(1, cancel); },
                                                               [&] { rest->release(); });
  EXPECT_TRUE(stuck.waits_for(200ms));
  cancel = true;
  auto ended = stuck.within(testing::promptly());
  ASSERT_TRUE(ended) << "still waiting after the cancel";
  ASSERT_FALSE(*ended);
  EXPECT_TRUE(ended->error().is_cancelled());
  EXPECT_EQ(budget.lent(), 100u);
}

}  // namespace
}  // namespace orvex
