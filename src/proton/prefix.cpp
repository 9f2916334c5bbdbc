#include "proton/prefix.h"

#include "arma/steam.h"

namespace orvex::proton {

bool prefix_exists(const ProtonInstall& install) {
  return arma::is_directory(install.compat_data / "pfx" / "drive_c");
}

fs::path prefix_program_files(const ProtonInstall& install) {
  return install.compat_data / "pfx" / "drive_c" / "Program Files";
}

fs::path prefix_user_dir(const ProtonInstall& install) {
  return install.compat_data / "pfx" / "drive_c" / "users" / "steamuser";
}

PrefixFolders prefix_folders(const ProtonInstall& install) {
  fs::path user = prefix_user_dir(install);
  PrefixFolders out;
  out.program_dirs = {prefix_program_files(install), user / "AppData" / "Local" / "Programs",
                      user / "AppData" / "Local"};
  out.roaming = user / "AppData" / "Roaming";
  return out;
}

PrefixFolders arma_prefix_folders(const Host& host, const Settings& settings) {
  if (!settings.arma_exe || !arma::is_regular_file(*settings.arma_exe)) return {};
  auto install = find_proton(host, *settings.arma_exe, settings.proton_dir);
  if (!install) return {};
  return prefix_folders(*install);
}

std::optional<fs::path> battleye_runtime_dir(const fs::path& library) {
  fs::path dir = library / "steamapps" / "common" / std::string(kBattlEyeRuntimeFolder);
  if (arma::is_directory(dir)) return dir;
  return std::nullopt;
}

std::optional<fs::path> find_battleye_runtime(const Host& host, const ProtonInstall& install) {
  if (auto dir = battleye_runtime_dir(install.library)) return dir;
  for (const auto& lib : arma::steam_libraries(host))
    if (auto dir = battleye_runtime_dir(lib)) return dir;
  return std::nullopt;
}

std::vector<arma::Profile> prefix_profiles(const std::optional<ProtonInstall>& install) {
  if (!install) return {};
  return arma::profiles_in_documents(prefix_user_dir(*install) / "Documents", "steamuser");
}

}  // namespace orvex::proton
