#include "missioncache/prefetch.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "base/thread.h"
#include "logs/log.h"
#include "missioncache/mission_cache.h"

namespace orvex::missions {
namespace {

// Clears the flag however the pass ends.
struct ClearOnExit {
  std::atomic<bool>& flag;
  ~ClearOnExit() { flag.exchange(false); }
};

}  // namespace

std::string missions_cached_payload(const std::vector<std::string>& names) {
  json::Writer w;
  w.begin_array();
  for (const auto& n : names) w.string(n);
  w.end_array();
  return w.take();
}

PrefetchPass prefetch_session_missions(const PrefetchContext& context, const std::vector<Session>& sessions) {
  Settings settings = context.settings.snapshot();
  if (!settings.prefetch_missions) return PrefetchPass::setting_off;
  if (context.prefetching.exchange(true)) return PrefetchPass::already_running;
  FetchedMissions fetched;
  {
    ClearOnExit clear{context.prefetching};
    auto folder = mission_cache_dir(context.host, settings);
    if (!folder) return PrefetchPass::no_cache_folder;
    if (!context.api) return PrefetchPass::no_sign_in;
    auto api = context.api();
    if (!api) return PrefetchPass::no_sign_in;
    fetched = fetch_missions_ahead(*api, *folder, sessions);
  }
  for (const auto& [name, why] : fetched.failures)
    write_log_line("WARN", fmt::format("couldn't fetch the mission {} ahead: {}", quote_ends(name), why));
  if (!fetched.downloaded.empty() && context.ui)
    context.ui->emit(kMissionsCachedEvent, missions_cached_payload(fetched.downloaded));
  return PrefetchPass::done;
}

std::optional<std::filesystem::path> MissionCache::mission_cache_dir(const Settings& settings) {
  return missions::mission_cache_dir(context_.host, settings);
}

void MissionCache::mark_cached_missions(const std::optional<std::filesystem::path>& folder,
                                        std::vector<Session>& sessions) {
  missions::mark_cached_missions(folder, sessions);
}

void MissionCache::start_prefetch(std::vector<Session> sessions) {
  auto owner = owner_.lock();
  if (!owner) return;
  spawn_detached([self = shared_from_this(), owner = std::move(owner), sessions = std::move(sessions)]() mutable {
    prefetch_session_missions(self->context_, sessions);
  });
}

void MissionCache::prefetch_now(std::vector<Session> sessions) {
  auto owner = owner_.lock();
  if (!owner) return;
  prefetch_session_missions(context_, sessions);
}

}  // namespace orvex::missions
