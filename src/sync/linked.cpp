#include "sync/linked.h"

#include <fcntl.h>
#include <glib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <deque>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "sync/folder_walk.h"
#include "sync/paths.h"

namespace orvex {

namespace {

bool is_dir(const std::filesystem::path& p) {
  auto st = stat_following(p);
  return st && S_ISDIR(st->st_mode);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Unicode lower case (GLib's tables), on valid UTF-8.
std::string unicode_lower(const std::string& utf8) {
  gchar* lower = g_utf8_strdown(utf8.data(), static_cast<gssize>(utf8.size()));
  std::string out = lower ? lower : utf8;
  g_free(lower);
  return out;
}

LocalCache read_cache_file(const std::filesystem::path& path) {
  auto text = read_file_no_follow(path, kCacheReadLimit);
  if (!text) return {};
  auto cache = read_local_cache(*text);
  return cache ? std::move(*cache) : LocalCache{};
}

// The caches folder must be a real folder of the mods folder: a link there would carry the
// write elsewhere.
Status write_linked_cache(const std::filesystem::path& mods_dir, const std::filesystem::path& candidate,
                          const LocalCache& cache) {
  // A run checks several mods at once, and two of them may try one folder: each write of a
  // cache replaces its temporary file, so two at once would take each other's away.
  static std::mutex writing;
  std::lock_guard lock(writing);
  const std::string name = linked_cache_path(mods_dir, candidate).filename().native();
  ModFolderWalk walk(mods_dir, true);
  auto dir = walk.parent_of(std::string(kLinkedCacheFolder) + "/" + name);
  if (!dir) return fail(errno_error(dir.error()));
  return write_local_cache_at(*dir, name, cache);
}

}  // namespace

std::vector<std::filesystem::path> linked_candidates(const std::vector<std::filesystem::path>& linked_dirs,
                                                     int64_t mod_id, std::string_view folder) {
  std::vector<std::filesystem::path> out;
  auto add = [&](std::filesystem::path p) {
    if (!is_dir(p)) return;
    if (!out.empty() && out.back() == p) return;
    out.push_back(std::move(p));
  };
  for (const auto& dir : linked_dirs) {
    if (auto p = join_server_path(dir, folder)) add(std::move(*p));
    if (mod_id > 0) add(dir / std::to_string(mod_id));
  }
  return out;
}

std::filesystem::path linked_cache_path(const std::filesystem::path& mods_dir, const std::filesystem::path& candidate) {
  std::string name = sha256_hex(unicode_lower(utf8_lossy(candidate.native())));
  return mods_dir / kLinkedCacheFolder / (name + ".json");
}

bool cache_matches_folder(const std::filesystem::path& folder, const LocalCache& cache, std::string_view version) {
  if (version.empty() || cache.version != version) return false;
  if (cache.files.empty()) return false;
  for (const auto& [path, entry] : cache.files) {
    auto file = join_server_path(folder, path);
    if (!file) return false;
    auto st = stat_following(*file);
    if (!st || !S_ISREG(st->st_mode) || static_cast<uint64_t>(st->st_size) != entry.size ||
        mtime_ms(*st) != entry.mtime_ms)
      return false;
  }
  return true;
}

std::optional<std::filesystem::path> find_current_copy(const SyncFolders& folders, int64_t mod_id,
                                                       std::string_view folder,
                                                       const std::optional<std::string>& version) {
  if (!version) return std::nullopt;
  auto mod_folder = join_server_path(folders.mods_dir, folder);
  if (!mod_folder) return std::nullopt;
  if (is_dir(*mod_folder)) {
    if (folders.remove_unknown_files) return std::nullopt;
    if (cache_matches_folder(*mod_folder, load_local_cache(*mod_folder), *version)) return *mod_folder;
    return std::nullopt;
  }
  for (const auto& candidate : linked_candidates(folders.linked, mod_id, folder)) {
    LocalCache cache = read_cache_file(linked_cache_path(folders.mods_dir, candidate));
    if (cache_matches_folder(candidate, cache, *version)) return candidate;
  }
  return std::nullopt;
}

Result<bool> verify_linked_copy(const std::filesystem::path& mods_dir, const std::filesystem::path& candidate,
                                const Manifest& manifest, CheckMode mode, const std::atomic<bool>& cancel,
                                const HashingCallback& hashing, HashRoute route) {
  std::vector<struct stat> stats;
  std::vector<std::filesystem::path> targets;
  for (const auto& file : manifest.files) {
    if (cancel.load(std::memory_order_relaxed)) return fail(Error::cancelled());
    auto target = join_server_path(candidate, file.path);
    if (!target) return fail(std::move(target.error()));
    auto st = stat_following(*target);
    if (!st || !S_ISREG(st->st_mode) || static_cast<uint64_t>(st->st_size) != file.size) return false;
    stats.push_back(*st);
    targets.push_back(std::move(*target));
  }
  const auto cache_path = linked_cache_path(mods_dir, candidate);
  LocalCache old = mode == CheckMode::verify ? LocalCache{} : read_cache_file(cache_path);
  LocalCache fresh;

  std::optional<HashPool> own_pool;
  HashPool& pool = route.pool ? *route.pool : own_pool.emplace(0, HashWatch{&cancel});
  DigestQueue digests(pool, route.rank);
  // Files in manifest order, each with its digest once known: none while it is in the pool.
  struct Entry {
    size_t index;
    std::optional<std::string> digest;
  };
  std::deque<Entry> entries;
  bool all = true;
  // Takes the files at the front whose digests are known, first waiting for up to `waits` of
  // the pool's, and stops at the first mismatch as a check one file after another would.
  auto settle = [&](size_t waits) -> Status {
    while (all && !entries.empty()) {
      Entry& e = entries.front();
      if (!e.digest) {
        if (waits == 0) break;
        --waits;
        auto h = digests.pop();
        if (!h) return fail(std::move(h.error()));
        e.digest = std::move(*h);
      }
      const auto& file = manifest.files[e.index];
      bool match = same_digest(*e.digest, file.sha256);
      fresh.files[file.path] = CachedFile{file.size, mtime_ms(stats[e.index]), std::move(*e.digest)};
      entries.pop_front();
      if (!match) all = false;
    }
    return {};
  };
  for (size_t i = 0; i < manifest.files.size() && all; ++i) {
    const auto& file = manifest.files[i];
    if (cancel.load(std::memory_order_relaxed)) return fail(Error::cancelled());
    uint64_t mtime = mtime_ms(stats[i]);
    auto it = old.files.find(file.path);
    if (it != old.files.end() && it->second.size == file.size && it->second.mtime_ms == mtime) {
      entries.push_back(Entry{i, it->second.sha256});
    } else {
      if (mode == CheckMode::status) return false;
      if (digests.full())
        if (auto r = settle(1); !r) return fail(std::move(r.error()));
      if (!all) break;
      if (hashing) hashing(file.path);
      UniqueFd fd(::open(targets[i].c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0) digests.push(errno_error(errno));
      else digests.push(std::move(fd), fmt::format("{}/{}", manifest.folder, file.path));
      entries.push_back(Entry{i, std::nullopt});
    }
    if (auto r = settle(0); !r) return fail(std::move(r.error()));
  }
  if (auto r = settle(entries.size()); !r) return fail(std::move(r.error()));
  if (mode != CheckMode::status) {
    if (all) fresh.version = manifest.version;
    if (auto r = write_linked_cache(mods_dir, candidate, fresh); !r) return fail(std::move(r.error()));
  }
  return all;
}

Result<std::optional<std::filesystem::path>> find_linked_copy(const SyncFolders& folders, const Manifest& manifest,
                                                              CheckMode mode, const std::atomic<bool>& cancel,
                                                              const HashingCallback& hashing, HashRoute route) {
  auto mod_folder = join_server_path(folders.mods_dir, manifest.folder);
  if (!mod_folder) return fail(std::move(mod_folder.error()));
  if (is_dir(*mod_folder)) return std::optional<std::filesystem::path>{};
  for (const auto& candidate : linked_candidates(folders.linked, manifest.id, manifest.folder)) {
    auto match = verify_linked_copy(folders.mods_dir, candidate, manifest, mode, cancel, hashing, route);
    if (!match) return fail(std::move(match.error()));
    if (*match) return std::optional<std::filesystem::path>{candidate};
  }
  return std::optional<std::filesystem::path>{};
}

}  // namespace orvex
