#pragma once
// Mods kept outside the mods folder (the player's linked folders and the Workshop folders):
// used unchanged when they match the manifest, never written to. What is learned about them
// is cached under ".orvex-linked" in the mods folder.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/manifest.h"
#include "base/error.h"
#include "sync/local_cache.h"
#include "sync/mod_plan.h"
#include "sync/records.h"

namespace orvex {

inline constexpr std::string_view kLinkedCacheFolder = ".orvex-linked";

// For each linked folder: the mod's folder name (when the join accepts it), then its id in
// decimal (when above 0); only existing directories, no candidate twice in a row.
std::vector<std::filesystem::path> linked_candidates(const std::vector<std::filesystem::path>& linked_dirs,
                                                     int64_t mod_id, std::string_view folder);

// ".orvex-linked/{sha256 of the lower-cased candidate path}.json" in the mods folder.
std::filesystem::path linked_cache_path(const std::filesystem::path& mods_dir, const std::filesystem::path& candidate);

// Every cached file is there with the cached size and modification time, and the cache
// vouches for this (non-empty) version.
bool cache_matches_folder(const std::filesystem::path& folder, const LocalCache& cache, std::string_view version);

// The folder that serves the mod by its caches alone (no manifest), or none.
std::optional<std::filesystem::path> find_current_copy(const SyncFolders& folders, int64_t mod_id,
                                                       std::string_view folder,
                                                       const std::optional<std::string>& version);

// Whether the candidate matches the manifest; in sync and verify modes the linked cache is written.
Result<bool> verify_linked_copy(const std::filesystem::path& mods_dir, const std::filesystem::path& candidate,
                                const Manifest& manifest, CheckMode mode, const std::atomic<bool>& cancel,
                                const HashingCallback& hashing, HashRoute route = {});

// The first matching candidate, none when the mod folder exists in the mods folder or no
// candidate matches.
Result<std::optional<std::filesystem::path>> find_linked_copy(const SyncFolders& folders, const Manifest& manifest,
                                                              CheckMode mode, const std::atomic<bool>& cancel,
                                                              const HashingCallback& hashing, HashRoute route = {});

}  // namespace orvex
