// A mod's file list from the panel, and the places in a mod folder its paths would name.
#include <filesystem>

#include "api/manifest.h"
#include "fuzz_target.h"
#include "sync/folder_walk.h"
#include "sync/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest = orvex::read_manifest(orvex::fuzz::text_of(data, size));
  if (!manifest) return 0;
  const std::filesystem::path mods = "/home/player/mods";
  auto folder = orvex::join_server_path(mods, manifest->folder);
  if (!folder) return 0;
  // An accepted folder lies strictly inside the mods folder.
  if (!orvex::path_within(*folder, mods) || *folder == mods) __builtin_trap();
  (void)orvex::check_manifest_paths(*manifest);
  for (const auto& file : manifest->files) {
    auto target = orvex::join_server_path(*folder, file.path);
    if (!target) continue;
    // An accepted path stays inside its folder, names exactly its own segments, and the walk
    // finds its file under the name of its last segment.
    if (!orvex::path_within(*target, *folder) || *target == *folder) __builtin_trap();
    if (target->lexically_relative(*folder).generic_string() != file.path) __builtin_trap();
    if (target->filename().native() != orvex::ModFolderWalk::file_name(file.path)) __builtin_trap();
  }
  return 0;
}
