#pragma once
// How this copy of the launcher was installed, and so whether and how it updates itself.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex::selfupdate {

namespace fs = std::filesystem;

enum class InstallKind { AppImage, Package, None };

inline constexpr std::string_view kAppImageName = "orvex-launcher.AppImage";
inline constexpr std::string_view kPackageName = "orvex-launcher.pkg.tar.zst";
inline constexpr std::string_view kElfMagic = "\x7f\x45\x4c\x46";
inline constexpr std::string_view kZstdMagic = "\x28\xb5\x2f\xfd";

// Programs and places of the system; tests point them into a temporary folder.
struct SystemPaths {
  fs::path pkexec = "/usr/bin/pkexec";
  fs::path pacman = "/usr/bin/pacman";
  fs::path installed = "/usr/bin/orvex-launcher";
};

// What the install kind is decided from, read afresh each time.
struct InstallProbe {
  // This copy's AppImage file, when it runs as one (see base/appimage.h).
  std::optional<fs::path> appimage;
  // The running executable as the system names it (" (deleted)" included), or why not.
  Result<std::string> executable = fail("unknown");
  std::optional<std::string> xdg_cache_home;
  std::optional<std::string> home;
  SystemPaths paths;
};

// The environment and the file system of this process.
InstallProbe probe_system(SystemPaths paths = {});

bool is_package_install(const InstallProbe& probe);
// `None` as well when the release key is missing: such a build never updates itself.
InstallKind install_kind(const InstallProbe& probe, std::string_view release_key);
// The file an update replaces and restarts: the AppImage, the installed program, else the
// running executable.
Result<fs::path> own_launcher_path(const InstallProbe& probe);

// The XDG cache folder, when the user has one.
std::optional<fs::path> cache_folder(const InstallProbe& probe);
// The folder under the cache folder that holds downloaded packages.
std::optional<fs::path> package_download_root(const InstallProbe& probe);
// Where older launchers left their downloaded package; only ever removed.
std::optional<fs::path> package_download_path(const InstallProbe& probe);

// "{own}.update" and "{own}.old", formed from the path as text with invalid UTF-8 replaced.
fs::path update_file_for(const fs::path& own);
fs::path old_file_for(const fs::path& own);

}  // namespace orvex::selfupdate
