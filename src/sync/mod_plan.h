#pragma once
// What one mod folder needs to match its manifest: downloads, removals and the digests
// already vouched for. Planning changes nothing on disk.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/manifest.h"
#include "base/error.h"
#include "sync/hash_pool.h"
#include "sync/local_cache.h"

namespace orvex {

// How a file's content is vouched for: status trusts the cache and never reads,
// sync hashes what the cache doesn't vouch for, verify hashes everything.
enum class CheckMode { status, sync, verify };

struct ModPlan {
  std::filesystem::path folder;
  std::vector<size_t> downloads;  // indices into the manifest's files, in its order
  std::vector<std::filesystem::path> removals;  // listing order
  std::map<std::string, CachedFile> new_cache;
  std::map<std::string, CachedFile> removed_entries;
  // Owned by the sync that carries the plan out.
  std::string version;
  uint64_t pending = 0;
  bool failed = false;
  bool finished = false;
};

// Receives the manifest path of each file as it is handed over to be hashed, in manifest order.
using HashingCallback = std::function<void(std::string_view relative_path)>;

// Where a check's files are hashed: in a pool shared by the run's checks, at the check's rank,
// or, with no pool, one after another on the calling thread.
struct HashRoute {
  HashPool* pool = nullptr;
  size_t rank = 0;
};

// The files are hashed through `route`; the plan is the same however many are hashed at once.
Result<ModPlan> plan_mod_folder(const std::filesystem::path& mods_dir, const Manifest& manifest, CheckMode mode,
                                bool remove_unknown_files, const std::atomic<bool>& cancel,
                                const HashingCallback& hashing, HashRoute route = {});

}  // namespace orvex
