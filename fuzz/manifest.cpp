// A mod's file list from the panel, and the places in a mod folder its paths would name.
#include <linux/limits.h>

#include <filesystem>
#include <string_view>

#include "api/manifest.h"
#include "fuzz_target.h"
#include "sync/folder_walk.h"
#include "sync/paths.h"

namespace {

// Below `folder` only plain segments the system can name, and still below it once ".." and
// "." are resolved.
bool stays_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (path.native().size() >= PATH_MAX) return false;
  for (const auto& segment : path.lexically_relative(folder)) {
    const std::string& s = segment.native();
    if (s.empty() || s == "." || s == ".." || s.size() > NAME_MAX) return false;
  }
  auto normal = path.lexically_normal();
  return orvex::path_within(normal, folder.lexically_normal()) && normal != folder.lexically_normal();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest = orvex::read_manifest(orvex::fuzz::text_of(data, size));
  if (!manifest) return 0;
  const std::filesystem::path mods = "/home/player/mods";
  auto folder = orvex::join_server_path(mods, manifest->folder);
  if (!folder) return 0;
  // An accepted folder lies strictly inside the mods folder.
  if (!stays_inside(*folder, mods)) __builtin_trap();
  (void)orvex::check_manifest_paths(*manifest);
  const bool room = orvex::check_manifest_room(*folder, *manifest).has_value();
  if (room && (*folder / ".orvex-sync.json.tmp").native().size() >= PATH_MAX) __builtin_trap();
  for (const auto& file : manifest->files) {
    auto target = orvex::join_server_path(*folder, file.path);
    if (!target) {
      if (room) __builtin_trap();
      continue;
    }
    // An accepted path stays inside its folder, names exactly its own segments, and the walk
    // finds its file under the name of its last segment.
    if (!stays_inside(*target, *folder)) __builtin_trap();
    if (target->lexically_relative(*folder).generic_string() != file.path) __builtin_trap();
    if (target->filename().native() != orvex::ModFolderWalk::file_name(file.path)) __builtin_trap();
    // With room for the manifest, every partial download can be named too.
    std::string_view name = target->filename().native();
    if (room && (target->native().size() + 5 >= PATH_MAX || name.size() + 5 > NAME_MAX)) __builtin_trap();
  }
  return 0;
}
