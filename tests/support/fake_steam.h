#pragma once
// A fake Steam installation in a temporary folder, built from a table: Steam's files in the
// shapes Steam writes them (tabs, comments, escapes, conditional tags), libraries on other
// paths, Arma 3's (empty) program, Proton builds whose `proton` is the recording program of
// fake_proton.h, the game's prefix with profiles, and Workshop content.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex::testing {

struct FakeLibrary {
  // Folder relative to the base folder; empty for the Steam root itself.
  std::string where;
  // App ids listed for it in libraryfolders.vdf.
  std::vector<uint32_t> apps;
  // steamapps/common/Arma 3/arma3_x64.exe (an empty file).
  bool arma = false;
  // arma3battleye.exe beside it (an empty file), which a BattlEye server starts the game through.
  bool battleye_launcher = false;
  // Workshop items (folders named by item id) in steamapps/workshop/content/107410; the content
  // folder is made when listed.
  bool workshop = false;
  std::vector<std::string> workshop_mods;
  // Proton builds under steamapps/common, by folder name ("Proton 9.0").
  std::vector<std::string> protons;
  bool battleye_runtime = false;
};

struct FakeLoginUser {
  std::string steam_id;
  bool most_recent = false;
};

struct FakeSteamSpec {
  // The Flatpak installation instead of the native one (with its .steam links).
  bool flatpak = false;
  std::vector<FakeLibrary> libraries;
  // CompatToolMapping names for Arma 3 and for every game ("0").
  std::optional<std::string> arma_tool;
  std::optional<std::string> default_tool;
  // compatibilitytools.d entries, each with its `proton` and a compatibilitytool.vdf naming it.
  std::vector<std::string> compat_tools;
  // registry.vdf's ActiveProcess pid and ActiveUser; no registry.vdf without a pid.
  std::optional<uint32_t> registry_pid;
  uint32_t active_user = 0;
  std::vector<FakeLoginUser> login_users;
  // Arma's compatdata/107410 with config_info (naming this Proton folder of Arma's library)
  // and the prefix; no prefix leaves only config_info.
  std::optional<std::string> config_info_proton;
  bool prefix = true;
  bool default_profile = true;
  std::vector<std::string> other_profiles;
};

// The table every test starts from: a native Steam whose root holds Proton 8.0, a second
// library on another path with Arma 3, Proton 9.0, the BattlEye runtime and two Workshop
// mods; Arma mapped to proton_9, a GE-Proton build in compatibilitytools.d, login users,
// and a prefix with the profiles "Bravo", "alpha" and "Charlie%20Two".
FakeSteamSpec standard_fake_steam();

struct FakeSteam {
  std::filesystem::path base;
  std::filesystem::path home;
  std::filesystem::path root;
  // Arma's library, program, compatibility data, prefix user folder (when made).
  std::optional<std::filesystem::path> arma_library;
  std::optional<std::filesystem::path> arma_exe;
  std::optional<std::filesystem::path> compat_data;
  std::optional<std::filesystem::path> prefix_user;
  // Every Proton folder made, in the order made.
  std::vector<std::filesystem::path> proton_dirs;

  // The record file the `proton` of a Proton folder writes.
  static std::filesystem::path record_of(const std::filesystem::path& proton_dir) {
    return proton_dir / "started.record";
  }
};

// Builds the installation with home = base/home. Throws when a file can't be written.
FakeSteam build_fake_steam(const std::filesystem::path& base, const FakeSteamSpec& plan);

// Steam's VDF writing: the text quoted, with backslashes and quotes escaped.
std::string vdf_quote(const std::string& text);

}  // namespace orvex::testing
