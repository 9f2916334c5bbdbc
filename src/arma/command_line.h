#pragma once
// Arma 3's argument list: the player's launch options, the server to join, the mods, the
// profile name and the player's own words; the BattlEye launcher in front of it; and the text
// people see of it, with the server password masked. Nothing here runs anything.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/servers.h"
#include "base/error.h"
#include "settings/settings.h"

namespace orvex::arma {

inline constexpr std::string_view kBattlEyeLauncher = "arma3battleye.exe";
inline constexpr std::string_view kMaskedPassword = "-password=********";

struct LaunchCommand {
  // The Linux file Proton runs.
  std::filesystem::path program;
  // Never quoted: an argument holding blanks stays one argument.
  std::vector<std::string> args;
  bool operator==(const LaunchCommand&) const = default;
};

// The flags, then the valued options, of the options that are set.
std::vector<std::string> launch_option_args(const LaunchOptions& options);

// The words of `extra`: white space separates, double quotes group and are dropped.
std::vector<std::string> split_extra_args(const LaunchOptions& options);

// The whole list. `mod_folders` are already in Windows form; `connect` adds the server's
// address and password. The player's words come last, without any that would override the
// launcher's own connection, mod or name arguments.
std::vector<std::string> arma_command_args(const Server& server, const std::vector<std::string>& mod_folders,
                                           const std::optional<std::string>& profile, bool connect,
                                           const LaunchOptions& options);

// With BattlEye the BattlEye launcher beside the game starts the game; it must be there.
Result<LaunchCommand> battleye_wrap(const std::filesystem::path& arma_exe, bool battleye,
                                    std::vector<std::string> args);

// The arguments joined with blanks, every server password masked.
std::string display_command_line(const std::vector<std::string>& args);

}  // namespace orvex::arma
