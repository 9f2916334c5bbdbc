#pragma once
// The launcher status the page reads on every start, and the writers of the reply records
// that other subsystems build.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/version.h"
#include "settings/player.h"
#include "settings/settings.h"

namespace orvex {

struct AppState;

// The set-up version the current wizard completes.
inline constexpr uint32_t kSetupCurrent = 2;

// The community's default https address (a build setting).
std::string_view default_community_url();

struct LauncherStatus {
  Settings settings;
  bool signed_in = false;
  bool syncing = false;
  std::string version{kLauncherVersion};
  std::string default_url;
  uint32_t setup_current = kSetupCurrent;
  std::string platform = "linux";
  bool eden_available = false;
  bool eden_connected = false;
};

// Never fails.
LauncherStatus launcher_status(AppState& state);
// Fails only on a settings path that is not UTF-8.
Result<std::string> launcher_status_json(const LauncherStatus& status);

struct LaunchResult {
  std::string command_line;
  std::vector<std::string> missing;
  std::optional<std::string> teamspeak;
  // The radio status as its own writer wrote it (compact JSON), or none.
  std::optional<std::string> radio_json;
};
Result<std::string> launch_result_json(const LaunchResult& result);

Result<std::string> player_json(const Player& player);

}  // namespace orvex

template <>
struct orvex::json::Record<orvex::LauncherStatus> {
  static constexpr std::string_view name = "struct LauncherStatus";
  static constexpr auto fields = std::make_tuple(
      field("settings", &LauncherStatus::settings), field("signed_in", &LauncherStatus::signed_in),
      field("syncing", &LauncherStatus::syncing), field("version", &LauncherStatus::version),
      field("default_url", &LauncherStatus::default_url),
      field("setup_current", &LauncherStatus::setup_current),
      field("platform", &LauncherStatus::platform),
      field("eden_available", &LauncherStatus::eden_available),
      field("eden_connected", &LauncherStatus::eden_connected));
};
