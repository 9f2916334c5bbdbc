#pragma once
// The background pass that fetches today's missions ahead, and the mission cache service the
// sessions command and the sessions check use.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/community_views.h"
#include "api/sessions.h"
#include "base/host.h"
#include "base/ui_host.h"
#include "logs/command_error.h"
#include "settings/settings_store.h"

namespace orvex::missions {

inline constexpr std::string_view kMissionsCachedEvent = "missions-cached";

// What a pass needs; everything here outlives it.
struct PrefetchContext {
  SettingsStore& settings;
  // True while a pass runs; one pass at a time.
  std::atomic<bool>& prefetching;
  const Host& host;
  // The signed-in community's client, or why there is none.
  std::function<CommandResult<ApiClient>()> api;
  // Null: events go nowhere.
  UiHost* ui = nullptr;
};

enum class PrefetchPass { setting_off, already_running, no_cache_folder, no_sign_in, done };

// One pass: fetches the missing files, logs each failure at WARN and tells the page which
// files arrived.
PrefetchPass prefetch_session_missions(const PrefetchContext& context, const std::vector<Session>& sessions);

// The payload of "missions-cached": the names downloaded, in order.
std::string missions_cached_payload(const std::vector<std::string>& names);

// The real service. `owner` keeps what the context refers to alive while a detached pass
// runs; once it is gone no pass starts.
class MissionCache final : public MissionCacheService, public std::enable_shared_from_this<MissionCache> {
 public:
  MissionCache(PrefetchContext context, std::weak_ptr<const void> owner)
      : context_(std::move(context)), owner_(std::move(owner)) {}

  std::optional<std::filesystem::path> mission_cache_dir(const Settings& settings) override;
  void mark_cached_missions(const std::optional<std::filesystem::path>& folder,
                            std::vector<Session>& sessions) override;
  void start_prefetch(std::vector<Session> sessions) override;
  void prefetch_now(std::vector<Session> sessions) override;

 private:
  PrefetchContext context_;
  std::weak_ptr<const void> owner_;
};

}  // namespace orvex::missions
