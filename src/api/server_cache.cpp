#include "api/server_cache.h"

#include <thread>

namespace orvex {

ServerListCache::ServerListCache(Clock clock, Fetch fetch) : clock_(std::move(clock)), fetch_(std::move(fetch)) {}

Result<ServersResp> ServerListCache::get(const ApiClient& api, std::chrono::milliseconds max_age,
                                         const std::function<bool()>& abort) {
  std::unique_lock guard(mutex_, std::defer_lock);
  if (!abort) {
    guard.lock();
  } else {
    // Another caller's fetch holds the lock for as long as its request takes.
    while (!guard.try_lock()) {
      if (abort()) return fail(Error::cancelled());
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  if (entry_ && entry_->address == api.base) {
    auto now = clock_();
    // A clock that seems to run backwards counts as no time passed.
    auto age = now > entry_->fetched_at ? now - entry_->fetched_at : std::chrono::steady_clock::duration::zero();
    if (age <= max_age) return clone_servers_resp(entry_->list);
  }
  auto fetched = fetch_(api, abort);
  if (!fetched) return fetched;
  entry_ = Entry{api.base, clock_(), clone_servers_resp(*fetched)};
  return fetched;
}

bool ServerListCache::holds_list() {
  std::lock_guard guard(mutex_);
  return entry_.has_value();
}

void ServerListCache::clear() {
  std::lock_guard guard(mutex_);
  entry_.reset();
}

Result<ServersResp> cached_server_list(ServerListCache& cache, const ApiClient& api,
                                       std::chrono::milliseconds max_age) {
  return cache.get(api, max_age);
}

Result<Server> find_server(ServerListCache& cache, const ApiClient& api, int64_t id,
                           const std::function<bool()>& abort) {
  auto list = cache.get(api, kServerLookupMaxAge, abort);
  if (!list) return fail(std::move(list.error()));
  for (Server& s : list->servers)
    if (s.id == id) return std::move(s);
  return fail("that server is no longer listed");
}

}  // namespace orvex
