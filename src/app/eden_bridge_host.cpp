#include "app/eden_bridge_host.h"

#include <sys/stat.h>

#include "api/community.h"
#include "app/game_commands.h"
#include "proton/setup_commands.h"

namespace orvex {

AppEdenHost::AppEdenHost(std::shared_ptr<AppState> state, ProfileSource profiles)
    : state_(std::move(state)), profiles_(profiles ? std::move(profiles) : game_profile_source(launcher_host())) {}

AppEdenHost::ProfileSource game_profile_source(const Host& host) {
  return [&host](const Settings& settings) {
    std::vector<MissionProfile> out;
    for (auto& p : proton::list_profiles_blocking(host, settings)) {
      out.push_back({std::move(p.name), std::move(p.path), p.is_default});
    }
    return out;
  };
}

std::optional<ApiClient> AppEdenHost::eden_api_client() {
  Settings settings = state_->settings.snapshot();
  if (!settings.eden_bridge && !settings.eden_reviews) return std::nullopt;
  // Without a chosen community there is nobody to poll; asking would log a warning every cycle.
  if (!settings.base_url) return std::nullopt;
  auto api = api_for_community(state_->community);
  if (!api) return std::nullopt;
  return std::move(*api);
}

bool AppEdenHost::eden_tools_enabled() { return state_->settings.snapshot().eden_bridge; }

std::vector<std::filesystem::path> AppEdenHost::profile_mission_dirs() {
  Settings settings = state_->settings.snapshot();
  struct stat st {};
  if (!settings.arma_exe || ::stat(settings.arma_exe->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (!profiles_) return {};
  return order_mission_dirs(profiles_(settings), settings.arma_profile);
}

std::filesystem::path AppEdenHost::eden_backups_dir() { return eden_backups_dir_for(state_->settings.path()); }

std::filesystem::path AppEdenHost::eden_reviews_path() { return eden_reviews_path_for(state_->settings.path()); }

}  // namespace orvex
