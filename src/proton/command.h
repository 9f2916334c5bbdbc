#pragma once
// Windows programs started in Arma 3's prefix through the Proton that Steam uses for it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/host.h"
#include "base/process.h"
#include "proton/discovery.h"
#include "settings/settings.h"

namespace orvex::proton {

// Removed from a child's environment when the launcher runs as an AppImage.
inline constexpr std::string_view kAppImageVariables[] = {
    "LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONHOME", "PYTHONPATH", "GIO_MODULE_DIR",
    "GIO_EXTRA_MODULES", "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR", "GTK_PATH",
    "GTK_EXE_PREFIX", "GTK_DATA_PREFIX", "GTK_IM_MODULE_FILE", "GSETTINGS_SCHEMA_DIR", "PERLLIB",
    "QT_PLUGIN_PATH"};

// The first executable regular file of that name in PATH, then NixOS's system, per-user and
// home profiles.
std::optional<fs::path> find_nix_program(const Host& host, std::string_view name);
// The system is NixOS and steam-run can't be found.
bool needs_steam_run(const Host& host);

void strip_appimage_env(Environment& env);

// The Proton child for a Windows program; nothing is started.
Result<ProcessSpec> proton_command(const Host& host, const ProtonInstall& install, std::string_view program,
                                   const std::vector<std::string>& args,
                                   const std::optional<fs::path>& working_dir, bool battleye);

CommandResult<ProcessSpec> proton_command_for_arma(const Host& host, const Settings& settings,
                                                   std::string_view program, const std::vector<std::string>& args,
                                                   const std::optional<fs::path>& working_dir, bool battleye);

// Starts the program through Proton without waiting for it; the child is reaped when it ends.
CommandResult<void> launch_via_proton(const Host& host, const Settings& settings, std::string_view program,
                                      const std::vector<std::string>& args, const fs::path& arma_exe,
                                      bool battleye,
                                      const std::optional<std::pair<std::string, std::string>>& extra_env);

// "/a/b" -> "Z:\a\b"; a relative path gets no drive letter.
std::string windows_path(const fs::path& path);
std::vector<std::string> windows_paths(const std::vector<fs::path>& paths);

}  // namespace orvex::proton
