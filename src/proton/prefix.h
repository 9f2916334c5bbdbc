#pragma once
// Arma 3's Proton prefix seen from the Windows side, and the BattlEye runtime.

#include <filesystem>
#include <optional>
#include <vector>

#include "arma/profiles.h"
#include "base/host.h"
#include "proton/discovery.h"
#include "settings/settings.h"

namespace orvex::proton {

inline constexpr std::string_view kBattlEyeRuntimeFolder = "Proton BattlEye Runtime";
inline constexpr unsigned kBattlEyeRuntimeAppId = 1161040;

// Where TeamSpeak 3 may be installed in the prefix and where it keeps its settings. Empty
// for a prefix that isn't known.
struct PrefixFolders {
  std::vector<fs::path> program_dirs;
  std::optional<fs::path> roaming;
  bool operator==(const PrefixFolders&) const = default;
};

// compat_data/pfx/drive_c is a folder.
bool prefix_exists(const ProtonInstall& install);
fs::path prefix_program_files(const ProtonInstall& install);
// compat_data/pfx/drive_c/users/steamuser; looks at no file.
fs::path prefix_user_dir(const ProtonInstall& install);
PrefixFolders prefix_folders(const ProtonInstall& install);
// The folders of Arma's Proton set-up, or empty when it can't be found.
PrefixFolders arma_prefix_folders(const Host& host, const Settings& settings);

std::optional<fs::path> battleye_runtime_dir(const fs::path& library);
// The install's own library first, then the Steam libraries in order.
std::optional<fs::path> find_battleye_runtime(const Host& host, const ProtonInstall& install);

// The profiles of the prefix user's Documents folder; empty for none.
std::vector<arma::Profile> prefix_profiles(const std::optional<ProtonInstall>& install);

}  // namespace orvex::proton
