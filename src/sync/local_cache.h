#pragma once
// The per-folder digest cache ".orvex-sync.json", the modification-time rule, and the file
// routines the plan, the download and the linked-folder checks share.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvex {

inline constexpr std::string_view kCacheFileName = ".orvex-sync.json";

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
// Creates the parent folders, then writes in place (no temporary file).
Status write_local_cache(const std::filesystem::path& path, const LocalCache& cache);

// SHA-256 of the file as 64 lower-case hex digits, read in 1 MiB blocks; the cancel flag is
// looked at before every block.
Result<std::string> hash_mod_file(const std::filesystem::path& path, const std::atomic<bool>& cancel);

// Appends every regular file below `folder`, depth first in the order the system lists them;
// symbolic links are never followed.
Status list_mod_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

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
