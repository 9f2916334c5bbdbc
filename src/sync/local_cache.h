#pragma once
// The per-folder digest cache ".orvex-sync.json", the modification-time rule, and the file
// routines the plan, the download and the linked-folder checks share.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/unique_fd.h"
#include "sync/paths.h"

namespace orvex {

inline constexpr std::string_view kCacheFileName = ".orvex-sync.json";
// A cache is written here first and renamed over the old one, so a failed write keeps it.
inline constexpr std::string_view kCacheTempName = ".orvex-sync.json.tmp";
// A cache holds about as much text as its manifest, which may be up to 128 MiB. Caches are read
// straight into the record, so this is the one limit, and no larger cache is written.
inline constexpr uint64_t kCacheReadLimit = 256ull << 20;

struct CachedFile {
  uint64_t size = 0;
  uint64_t mtime_ms = 0;
  std::string sha256;
  bool operator==(const CachedFile&) const = default;
};

struct LocalCache {
  // Empty: the folder was never confirmed complete.
  std::string version;
  std::map<std::string, CachedFile> files;
  bool operator==(const LocalCache&) const = default;
};

// The modification time in whole milliseconds since 1970; 0 before 1970 or when invalid.
uint64_t mtime_ms(const struct stat& st);
// The status of a path following symbolic links, or none.
std::optional<struct stat> stat_following(const std::filesystem::path& path);

// The cache of a folder; missing, unreadable or invalid gives the empty cache.
LocalCache load_local_cache(const std::filesystem::path& folder);
Result<LocalCache> read_local_cache(std::string_view text);
// The compact text of a cache file.
Result<std::string> local_cache_text(const LocalCache& cache);
// Creates the parent folders, then writes a temporary file beside the cache and renames it
// over the old one; a link at either name is replaced, never written through. A text longer
// than kCacheReadLimit is refused before anything is written. `write` is the system's unless a
// test puts a failing one in its place.
Status write_local_cache(const std::filesystem::path& path, const LocalCache& cache, WriteFunction write = ::write);
// The same inside an open folder: `name` and `name` + ".tmp" there.
Status write_local_cache_at(int dir, std::string_view name, const LocalCache& cache, WriteFunction write = ::write);

// What a digest looks at before every block it reads.
struct HashWatch {
  const std::atomic<bool>* cancel = &kNeverCancelled;
  // While set the digest waits, looking every `poll`; a cancel still ends it.
  const std::atomic<bool>* pause = nullptr;
  // Set when nobody wants the digest any more: it ends as cancelled.
  const std::atomic<bool>* dropped = nullptr;
  std::chrono::milliseconds poll{100};
};

// SHA-256 of the file as 64 lower-case hex digits, read in 1 MiB blocks; the cancel flag is
// looked at before every block.
Result<std::string> hash_mod_file(const std::filesystem::path& path, const std::atomic<bool>& cancel);
// The same for a file already open.
Result<std::string> hash_mod_fd(UniqueFd fd, const std::atomic<bool>& cancel);
Result<std::string> hash_mod_fd(UniqueFd fd, const HashWatch& watch);

// Appends every regular file below `folder`, depth first in the order the system lists them;
// symbolic links are never followed. `cancel` ends it with the cancelled error.
Status list_mod_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out,
                      const std::atomic<bool>& cancel = kNeverCancelled);

// Digests of equal length that differ at most in ASCII letter case.
bool same_digest(std::string_view a, std::string_view b);

namespace json {
template <>
struct Record<CachedFile> {
  static constexpr std::string_view name = "struct CachedFile";
  static constexpr auto fields = std::make_tuple(field("size", &CachedFile::size), field("mtime_ms", &CachedFile::mtime_ms),
                                                 field("sha256", &CachedFile::sha256));
};
template <>
struct Record<LocalCache> {
  static constexpr std::string_view name = "struct LocalCache";
  static constexpr auto fields = std::make_tuple(field("version", &LocalCache::version), field("files", &LocalCache::files));
};
}  // namespace json

}  // namespace orvex
