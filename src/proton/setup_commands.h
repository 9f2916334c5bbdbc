#pragma once
// The bodies of the set-up screens' commands: find Arma 3, list the Workshop folders, tell
// whether the game can start through Proton, list the profiles. They only read and report.

#include <optional>
#include <string>
#include <vector>

#include "arma/profiles.h"
#include "base/error.h"
#include "base/host.h"
#include "proton/discovery.h"
#include "settings/settings.h"

namespace orvex::proton {

struct ProtonStatus {
  std::optional<ProtonInstall> proton;
  bool prefix_ready = false;
  bool steam_running = false;
  bool battleye_runtime = false;
  bool needs_steam_run = false;
  std::optional<std::string> error;
};

// Every problem is reported inside the status; making the error logs it by its kind.
ProtonStatus proton_status(const Host& host, const Settings& settings);

// The profiles of Arma 3's prefix; empty when Arma or its Proton can't be found.
std::vector<arma::Profile> list_profiles_blocking(const Host& host, const Settings& settings);

// Compact JSON replies. They fail only on a path that is not valid UTF-8.
Result<std::string> detect_arma_reply(const Host& host);
Result<std::string> workshop_dirs_reply(const Host& host);
Result<std::string> proton_status_reply(const Host& host, const Settings& settings);
Result<std::string> list_profiles_reply(const Host& host, const Settings& settings);
Result<std::string> proton_status_json(const ProtonStatus& status);

}  // namespace orvex::proton

template <>
struct orvex::json::Record<orvex::proton::ProtonStatus> {
  using T = orvex::proton::ProtonStatus;
  static constexpr std::string_view name = "struct ProtonStatus";
  static constexpr auto fields = std::make_tuple(
      json::field("proton", &T::proton), json::field("prefix_ready", &T::prefix_ready),
      json::field("steam_running", &T::steam_running), json::field("battleye_runtime", &T::battleye_runtime),
      json::field("needs_steam_run", &T::needs_steam_run), json::field("error", &T::error));
};
