#pragma once
// The player's scenario folders: the missions folders of the Arma 3 profiles in the order the
// editor jobs use them, finding a scenario by folder name, and backups of replaced folders.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvex {

// One Arma 3 profile of the Proton prefix, as game integration lists them.
struct MissionProfile {
  std::string name;
  std::filesystem::path path;
  bool is_default = false;
};

// The chosen profile (matched without regard to ASCII case), else the default one, goes
// first; each profile gives its "mpmissions" then its "missions" folder.
std::vector<std::filesystem::path> order_mission_dirs(std::vector<MissionProfile> profiles,
                                                      const std::optional<std::string>& chosen);

struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// The folder with the modification time of its "mission.sqm", none when it can't be read.
std::pair<std::filesystem::path, std::optional<FileTime>> mission_sqm_mtime(const std::filesystem::path& folder);

// Whether a candidate with time `candidate` takes the place of the best so far: the same or
// newer time wins, and no time loses to any time.
bool replaces_best(const std::optional<FileTime>& candidate, const std::optional<FileTime>& best);

// The folder of that name, holding a regular "mission.sqm", with the newest one; on equal
// times the later missions folder wins.
std::optional<std::filesystem::path> find_scenario_folder(const std::vector<std::filesystem::path>& mission_dirs,
                                                          std::string_view name);

// Copies the tree into `destination` (created when missing; same names replaced, links there
// replaced or refused, never written through). `source` may itself be a link; a link inside
// it, to a file or a folder, fails the copy as a device, pipe or socket does: nothing outside
// the scenario folder is read.
Status copy_folder_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// Creates a new, empty backup folder "{name}-{seconds}" in `backups_dir`; when that exists
// already, "{name}-{seconds}-1", "-2", and so on: a backup never merges into another. A name
// too long for the whole to fit NAME_MAX bytes gives up its end (never half a character).
Result<std::filesystem::path> make_backup_folder(const std::filesystem::path& backups_dir, std::string_view name,
                                                 int64_t seconds);

}  // namespace orvex
