#pragma once
// The relay between the community and the editor: a poll loop that fetches the community's
// jobs and posts their results, and a dispatcher that answers the game's pushes.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "eden/bridge.h"
#include "eden/eden_host.h"
#include "net/http_client.h"

namespace orvex {

// The relay's sense of time; tests replace it.
struct EdenRelayClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

inline constexpr std::chrono::milliseconds kEdenIdleWait{10'000};
inline constexpr std::chrono::milliseconds kEdenBackOff{15'000};
// A community that answers at once must not get more than one poll a second.
inline constexpr std::chrono::milliseconds kEdenPollSpacing{1'000};

// POSTs `body` as JSON to one of the community's launcher paths, within `limit`. Every exchange
// of the relay with the community goes through here: closing the bridge ends it at once,
// whatever it waits for, so a close never waits out a poll's or a post's own limit.
Result<net::Reply> eden_community_send(const ApiClient& client, EdenBridge& bridge, std::string_view path,
                                       const EdenValue& body, std::chrono::milliseconds limit);

// Installs the push sink and starts the push dispatcher and the poll loop; returns at once.
// They run on the bridge's threads and end when it is closed.
void start_eden_relay(std::shared_ptr<EdenHost> host, std::shared_ptr<EdenBridge> bridge);

// One cycle of the poll loop: polls when there is a client, starts a job thread for a job,
// and gives how long to wait before the next cycle.
std::chrono::milliseconds eden_poll_once(const std::shared_ptr<EdenHost>& host,
                                         const std::shared_ptr<EdenBridge>& bridge);

// Runs `cycles` cycles (0: for ever) until the bridge is closed, waiting as each cycle says and
// spacing the polls.
void eden_poll_loop(const std::shared_ptr<EdenHost>& host, const std::shared_ptr<EdenBridge>& bridge,
                    const EdenRelayClock& clock = {}, size_t cycles = 0);

}  // namespace orvex
