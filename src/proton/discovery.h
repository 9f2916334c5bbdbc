#pragma once
// Which Steam installation, library, compatibility data folder and Proton run Arma 3.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/host.h"
#include "base/json.h"
#include "logs/command_error.h"
#include "settings/settings.h"

namespace orvex::proton {

namespace fs = std::filesystem;

struct ProtonInstall {
  fs::path steam;        // the Steam root that owns Arma's library
  fs::path library;      // the library folder holding steamapps/common/Arma 3
  fs::path compat_data;  // library/steamapps/compatdata/107410, whether or not it exists
  fs::path proton_dir;   // holds the `proton` script
  std::optional<std::string> version;
  bool operator==(const ProtonInstall&) const = default;
};

// L for a program at L/steamapps/common/<folder>/<file> (names compared ignoring ASCII case).
std::optional<fs::path> library_of_arma_exe(const fs::path& exe);

// The version (line 1, trimmed) and the Proton folder (the first later line holding "/files/",
// else "/dist/", cut before the marker).
std::pair<std::optional<std::string>, std::optional<fs::path>> parse_config_info(std::string_view text);

// The chosen folder, or the folder of a chosen `proton` script, when it holds the script.
Result<fs::path> check_proton_dir(const fs::path& chosen);

// The folder Steam installs one of its own Proton builds under ("proton_8" -> "Proton 8.0").
std::optional<std::string> proton_folder_for_tool(std::string_view tool_name);

// The compatibility tool config.vdf maps Arma 3 to, else the default tool.
std::optional<std::string> compat_tool_name_at(std::string_view config_vdf, std::string_view key);
std::optional<std::string> compat_tool_for_arma(std::string_view config_vdf);

// `exe` must already name an existing regular file.
Result<ProtonInstall> find_proton(const Host& host, const fs::path& exe, const std::optional<fs::path>& chosen);

// Settings.arma_exe when it names a regular file; else the "setup" error.
CommandResult<fs::path> arma_exe_path(const Settings& settings);
CommandResult<ProtonInstall> proton_for_arma(const Host& host, const Settings& settings);

}  // namespace orvex::proton

// Written as {"steam","library","compat_data","proton_dir","version"}; fails on a path that is not UTF-8.
template <>
struct orvex::json::Record<orvex::proton::ProtonInstall> {
  using T = orvex::proton::ProtonInstall;
  static constexpr std::string_view name = "struct ProtonInstall";
  static constexpr auto fields =
      std::make_tuple(json::field("steam", &T::steam), json::field("library", &T::library),
                      json::field("compat_data", &T::compat_data), json::field("proton_dir", &T::proton_dir),
                      json::field("version", &T::version));
};
