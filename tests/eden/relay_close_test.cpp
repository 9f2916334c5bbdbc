// Closing the bridge while the relay waits on the community: every exchange ends at once,
// however long its own time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "eden/fake_host.h"
#include "eden/game_peer.h"
#include "eden/relay.h"
#include "eden/reviews.h"
#include "eden/test_bridge.h"
#include "support/bounded.h"
#include "support/fake_panel.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeEdenHost;
using testing::FakePanel;
using testing::GamePeer;
using testing::RouteScript;

// A close that ends each exchange at once returns in milliseconds; the exchanges' own limits
// are 40 s and more.
std::chrono::milliseconds close_ends() { return testing::stretched(std::chrono::milliseconds(2'000)); }
// Longer than any bound here: only a release lets a held reply go before it.
constexpr std::chrono::milliseconds kHeld{120'000};

TEST(EdenRelayClose, EndsTheExchangeThatWaitsOnTheCommunity) {
  const struct {
    const char* name;
    const char* path;  // the exchange the panel holds
    bool job;          // the poll brings one job, whose result is posted
    bool review;       // the game pushes a review check of a stored review
  } cases[] = {
      {"a poll", "/eden/poll", false, false},
      {"a job's result", "/eden/result", true, false},
      {"a review's checks", "/review/checks", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePanel panel;
    auto host = std::make_shared<FakeEdenHost>();
    host->sign_in(panel.base(), panel.token());
    auto opened = open_eden_bridge();
    ASSERT_TRUE(opened.has_value());
    std::shared_ptr<EdenBridge> bridge = *opened;
    if (c.job)
      panel.script("POST", "/eden/poll", RouteScript{.status = 200, .body = "null", .times = 1});
    panel.script("POST", c.path, RouteScript{.status = 204, .body = "", .delay = kHeld});
    std::unique_ptr<GamePeer> game;
    if (c.review) {
      ASSERT_TRUE(store_eden_review(*host, "op.Altis",
                                    EdenValue{{"history_id", 12}, {"mission_id", "m-3"}}));
      game = std::make_unique<GamePeer>(bridge->port);
      game->send_line(R"({"token":")" + bridge->token + "\"}");
      ASSERT_TRUE(eventually([&] { return eden_bridge_state(*bridge).has_value(); }));
    }
    start_eden_relay(host, bridge);
    if (game) game->send_line(R"({"push":"review_checks","data":{"folder":"op.Altis"}})");
    ASSERT_TRUE(eventually([&] { return !panel.requests_to(c.path).empty(); }))
        << "the relay never sent it";

    const auto began = std::chrono::steady_clock::now();
    const bool ended = close_eden_bridge(*bridge, close_ends());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    // A close that didn't end the exchange lets its reply go, so the relay's threads end here.
    panel.release_stalls();
    EXPECT_TRUE(ended) << "the close waited on the community for " << took.count() << " ms";
    testing::close_test_bridge(*bridge);
  }
}

}  // namespace
}  // namespace orvex
