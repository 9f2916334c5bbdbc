#pragma once
// The last server list of one community, kept a few seconds so that the page's polls and the
// commands that need a server moments later share one request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "api/servers.h"
#include "base/error.h"

namespace orvex {

inline constexpr std::chrono::milliseconds kServersCommandMaxAge{2000};
// Getting started, join links and the lookup of one server.
inline constexpr std::chrono::milliseconds kServerLookupMaxAge{10000};

class ServerListCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Fetch = std::function<Result<ServersResp>(const ApiClient&, std::function<bool()> abort)>;

  explicit ServerListCache(Clock clock = std::chrono::steady_clock::now, Fetch fetch = get_servers);
  ServerListCache(const ServerListCache&) = delete;
  ServerListCache& operator=(const ServerListCache&) = delete;

  // A copy of the list of the client's community when it is at most `max_age` old, else a
  // fresh fetch that then replaces it. The lock is held during the fetch, so callers at the
  // same time wait and share its result. A failed fetch leaves the older list in place.
  // `abort` ends the wait, for the lock or the fetch, with the cancelled error.
  Result<ServersResp> get(const ApiClient& api, std::chrono::milliseconds max_age,
                          const std::function<bool()>& abort = {});
  void clear();
  // Whether a list is kept (of any community, of any age).
  bool holds_list();

 private:
  struct Entry {
    std::string address;
    std::chrono::steady_clock::time_point fetched_at;
    ServersResp list;
  };
  Clock clock_;
  Fetch fetch_;
  std::mutex mutex_;
  std::optional<Entry> entry_;
};

Result<ServersResp> cached_server_list(ServerListCache& cache, const ApiClient& api,
                                       std::chrono::milliseconds max_age);

// The server with that id from a list at most 10 s old, or "that server is no longer listed".
Result<Server> find_server(ServerListCache& cache, const ApiClient& api, int64_t id,
                           const std::function<bool()>& abort = {});

}  // namespace orvex
