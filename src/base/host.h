#pragma once
// What the host system tells the game integration: the environment, the home folder and the
// places of a few system files. Taken once from the process and passed down, so tests build
// their own and never change the process environment while threads run.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/process.h"

namespace orvex {

struct Host {
  // The launcher's environment; children start from it.
  Environment env;
  // HOME when set and not empty, else the user database's home folder; none without either.
  std::optional<std::filesystem::path> home;
  // Exists (as any kind of file) on NixOS.
  std::filesystem::path nixos_marker = "/etc/NIXOS";
  // The process table.
  std::filesystem::path proc_root = "/proc";
  // NixOS's system-wide and per-user program folders.
  std::filesystem::path nix_system_bin = "/run/current-system/sw/bin";
  std::filesystem::path nix_per_user_profiles = "/etc/profiles/per-user";
  Clock* clock = &system_clock();

  std::optional<std::string_view> var(std::string_view name) const { return env.get(name); }

  // The running process's view. Call it before threads start, or where nothing sets variables.
  static Host from_process();
};

// HOME when set and not empty, else the home folder of the current user in the user database.
std::optional<std::filesystem::path> home_folder(const Environment& env);

}  // namespace orvex
