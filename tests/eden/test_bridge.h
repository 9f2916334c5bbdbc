#pragma once
// A bridge opened for one test and closed as the test ends, so that no thread or socket of it
// outlives the test into the next one.

#include <gtest/gtest.h>

#include <memory>

#include "eden/bridge.h"
#include "eden/game_peer.h"

namespace orvex::testing {

// Closes the bridge and expects its threads to end promptly: a close ends each of their waits.
inline void close_test_bridge(EdenBridge& bridge) {
  EXPECT_TRUE(close_eden_bridge(bridge, promptly()))
      << "a thread of the bridge still runs";
}

class TestBridge {
 public:
  explicit TestBridge(const EdenBridgeLimits& limits = {}) {
    auto bridge = open_eden_bridge(limits);
    EXPECT_TRUE(bridge.has_value()) << bridge.error().full_text();
    if (bridge) bridge_ = std::move(*bridge);
  }
  ~TestBridge() {
    if (bridge_) close_test_bridge(*bridge_);
  }
  TestBridge(const TestBridge&) = delete;
  TestBridge& operator=(const TestBridge&) = delete;

  EdenBridge& operator*() const { return *bridge_; }
  EdenBridge* operator->() const { return bridge_.get(); }
  const std::shared_ptr<EdenBridge>& shared() const { return bridge_; }

 private:
  std::shared_ptr<EdenBridge> bridge_;
};

}  // namespace orvex::testing
