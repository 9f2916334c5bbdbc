#include "sync/mod_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "sync/folder_walk.h"
#include "sync/path_set.h"
#include "sync/paths.h"

namespace orvex {

namespace {

// The relative path of a listed file, '/'-joined, invalid UTF-8 replaced.
std::string relative_text(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::filesystem::path rel = path_within(file, folder) ? file.lexically_relative(folder) : file;
  std::string out;
  for (const auto& c : rel) {
    if (c.empty() || c == ".") continue;
    if (!out.empty()) out += '/';
    out += utf8_lossy(c.native());
  }
  return out;
}

// "x.part", not ".part" and not "x.PART".
bool has_part_extension(const std::filesystem::path& file) {
  std::string name = file.filename().native();
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.substr(dot) == ".part";
}

}  // namespace

Result<ModPlan> plan_mod_folder(const std::filesystem::path& mods_dir, const Manifest& manifest, CheckMode mode,
                                bool remove_unknown_files, const std::atomic<bool>& cancel,
                                const HashingCallback& hashing, HashRoute route) {
  auto folder = join_server_path(mods_dir, manifest.folder);
  if (!folder) return fail(std::move(folder.error()));
  if (auto r = check_manifest_paths(manifest, cancel); !r) return fail(std::move(r.error()));
  if (auto r = check_manifest_room(*folder, manifest, cancel); !r) return fail(std::move(r.error()));
  ModPlan plan;
  plan.folder = *folder;
  LocalCache old = load_local_cache(plan.folder);
  // A file reached only through a linked folder is not a file of the mod folder: it is a
  // download, which then fails as an unsafe path. The file itself may be a link.
  ModFolderWalk walk(plan.folder, false);

  std::optional<HashPool> own_pool;
  HashPool& pool = route.pool ? *route.pool : own_pool.emplace(0, HashWatch{&cancel});
  DigestQueue digests(pool, route.rank);
  struct Hashed {
    size_t index;
    uint64_t mtime;
  };
  std::deque<Hashed> hashed;  // in the order handed over, as `digests`
  auto settle = [&](size_t index, uint64_t mtime, std::string_view digest) {
    const ManifestFile& file = manifest.files[index];
    if (same_digest(digest, file.sha256)) {
      plan.new_cache[file.path] = CachedFile{file.size, mtime, file.sha256};
    } else {
      plan.downloads.push_back(index);
    }
  };
  // Digests come back in the order the files were handed over, so the first failure is the
  // first file's to fail, as if they were hashed one after another.
  auto settle_oldest = [&]() -> Status {
    auto digest = digests.pop();
    Hashed h = hashed.front();
    hashed.pop_front();
    if (!digest) return fail(std::move(digest.error()));
    settle(h.index, h.mtime, *digest);
    return {};
  };
  auto settle_all = [&]() -> Status {
    while (!hashed.empty())
      if (auto r = settle_oldest(); !r) return r;
    return {};
  };

  for (size_t index = 0; index < manifest.files.size(); ++index) {
    const ManifestFile& file = manifest.files[index];
    if (cancel.load(std::memory_order_relaxed)) return fail(Error::cancelled());
    auto target = join_server_path(plan.folder, file.path);
    if (!target) {
      if (auto r = settle_all(); !r) return fail(std::move(r.error()));
      return fail(std::move(target.error()));
    }
    auto dir = walk.parent_of(file.path);
    const std::string name(ModFolderWalk::file_name(file.path));
    struct stat st {};
    if (!dir || ::fstatat(*dir, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != file.size) {
      plan.downloads.push_back(index);
      continue;
    }
    uint64_t mtime = mtime_ms(st);
    if (mode != CheckMode::verify) {
      auto it = old.files.find(file.path);
      if (it != old.files.end() && it->second.size == file.size && it->second.mtime_ms == mtime) {
        settle(index, mtime, it->second.sha256);
        continue;
      }
    }
    if (mode == CheckMode::status) {
      settle(index, mtime, {});
      continue;
    }
    if (digests.full())
      if (auto r = settle_oldest(); !r) return fail(std::move(r.error()));
    if (hashing) hashing(file.path);
    int fd = ::openat(*dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) digests.push(errno_error(errno));
    else digests.push(UniqueFd(fd), fmt::format("{}/{}", manifest.folder, file.path));
    hashed.push_back(Hashed{index, mtime});
  }
  if (auto r = settle_all(); !r) return fail(std::move(r.error()));
  // Settled as their digests came, which leaves the hashed ones behind those decided at once.
  std::ranges::sort(plan.downloads);

  // Every manifest path joined above, and a listed file is the folder joined with its path
  // below it the same way: that path is looked up among the manifest's own texts. One flat
  // table, so a cancel while it is held doesn't wait on a million allocations being let go.
  if (cancel.load(std::memory_order_relaxed)) return fail(Error::cancelled());
  PathSet keep(manifest.files);
  for (size_t index = 0; index < manifest.files.size(); ++index) {
    if (cancel.load(std::memory_order_relaxed)) return fail(Error::cancelled());
    keep.insert(index);
  }
  const std::string& root = plan.folder.native();
  auto kept = [&](std::string_view path) {
    if (path.size() <= root.size() || !path.starts_with(root) || path[root.size()] != '/') return false;
    std::string_view below = path.substr(root.size() + 1);
    constexpr std::string_view part = ".part";
    return below == kCacheFileName || below == kCacheTempName || keep.contains(below) ||
           (below.ends_with(part) && keep.contains(below.substr(0, below.size() - part.size())));
  };

  std::vector<std::filesystem::path> listed;
  if (auto st = stat_following(plan.folder); st && S_ISDIR(st->st_mode)) {
    if (auto r = list_mod_files(plan.folder, listed, cancel); !r) return fail(std::move(r.error()));
  }
  for (auto& file : listed) {
    if (cancel.load(std::memory_order_relaxed)) return fail(Error::cancelled());
    if (kept(file.native())) continue;
    std::string rel = relative_text(file, plan.folder);
    if (auto it = old.files.find(rel); it != old.files.end()) {
      plan.removed_entries[rel] = it->second;
      plan.removals.push_back(std::move(file));
    } else if (remove_unknown_files || has_part_extension(file)) {
      plan.removals.push_back(std::move(file));
    }
  }
  return plan;
}

}  // namespace orvex
