#pragma once
// The application's side of the Eden relay: settings, sign-in, config folder and the player's
// Arma 3 profiles, read anew on every call.

#include <functional>
#include <memory>

#include "app/app_state.h"
#include "base/host.h"
#include "eden/eden_host.h"
#include "eden/scenario_folders.h"

namespace orvex {

class AppEdenHost : public EdenHost {
 public:
  // The Arma 3 profiles of the game's Proton prefix for these settings.
  using ProfileSource = std::function<std::vector<MissionProfile>(const Settings&)>;

  // Without a source the profiles come from game integration, as `list_profiles` lists them.
  explicit AppEdenHost(std::shared_ptr<AppState> state, ProfileSource profiles = {});

  std::optional<ApiClient> eden_api_client() override;
  bool eden_tools_enabled() override;
  std::vector<std::filesystem::path> profile_mission_dirs() override;
  std::filesystem::path eden_backups_dir() override;
  std::filesystem::path eden_reviews_path() override;

 private:
  std::shared_ptr<AppState> state_;
  ProfileSource profiles_;
};

// The profiles of the prefix of the Arma 3 that the settings name, found through `host`,
// which must outlive the source.
AppEdenHost::ProfileSource game_profile_source(const Host& host);

}  // namespace orvex
