#pragma once
// Reaches the folders inside a mod folder without following links: every folder between the
// mod folder and one of its files must be a real folder of it, so nothing the sync writes or
// deletes lands outside through a planted link. The mod folder itself may be a link (players
// link whole mods), and so may the mods folder above it.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace orvex {

class ModFolderWalk {
 public:
  // With `create`, the mod folder and every missing folder on the way are made (mode 0777 less
  // the umask).
  ModFolderWalk(std::filesystem::path mod_folder, bool create);

  // The folder that holds the last segment of `relative` (a '/'-separated path that passed
  // `join_server_path`), as a descriptor owned by the walk and valid until the next call. The
  // error is an errno value: ELOOP when a link stands on the way, ENOTDIR for anything else
  // that is not a folder, ENOENT for a missing folder when the walk does not create.
  std::expected<int, int> parent_of(std::string_view relative);

  // The last segment of `relative`: the name inside the folder `parent_of` gives.
  static std::string_view file_name(std::string_view relative);

 private:
  std::expected<int, int> root();
  std::expected<int, int> folder(std::string_view relative_folder);

  std::filesystem::path mod_folder_;
  bool create_;
  std::optional<UniqueFd> root_;
  // The folders reached so far, by their relative text, so a manifest in any order costs one
  // open per folder rather than one per folder per file. Held in small numbers.
  std::map<std::string, UniqueFd, std::less<>> held_;
};

}  // namespace orvex
