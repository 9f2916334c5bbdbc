#include "sync/finish.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "sync/folder_walk.h"

namespace orvex {

namespace {

// Takes `fd`. Folders are reached by descriptor from the one above: one swapped for a link
// after the listing is not gone into, so nothing outside the mod folder is removed.
void remove_empty_dirs_in(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!is_dir) continue;
    int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    remove_empty_dirs_in(sub);
    ::unlinkat(::dirfd(dir), e->d_name, AT_REMOVEDIR);
  }
}

}  // namespace

void remove_empty_mod_dirs(const std::filesystem::path& folder) {
  // The mod folder itself may be a link: players link whole mods.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) remove_empty_dirs_in(fd);
}

void finish_mod(ProgressContext& progress, size_t index, ModPlan& plan) {
  auto& mods = progress.record().mods;
  ModProgress& mod = mods[index];
  plan.finished = true;

  std::optional<Error> deletion;
  if (!plan.failed) {
    // A folder swapped for a link since the listing is not followed out of the mod folder.
    ModFolderWalk walk(plan.folder, false);
    for (const auto& path : plan.removals) {
      std::string relative = path.lexically_relative(plan.folder).native();
      auto dir = walk.parent_of(relative);
      int err = 0;
      if (!dir) err = dir.error();
      else if (::unlinkat(*dir, std::string(ModFolderWalk::file_name(relative)).c_str(), 0) != 0) err = errno;
      if (err == 0) {
        mod.removed += 1;
      } else if (err != ENOENT) {
        deletion = errno_error(err).context("removing " + path.string());
        break;
      }
    }
    remove_empty_mod_dirs(plan.folder);
  }

  LocalCache cache;
  cache.files = std::move(plan.new_cache);
  plan.new_cache.clear();
  if (deletion || plan.failed) {
    for (auto& [k, v] : plan.removed_entries) cache.files.try_emplace(k, std::move(v));
    plan.removed_entries.clear();
  } else {
    cache.version = plan.version;
  }

  if (deletion) {
    fail_mod(mods, index, plan, std::move(*deletion));
  } else if (auto r = write_local_cache(plan.folder / kCacheFileName, cache); !r) {
    fail_mod(mods, index, plan, std::move(r.error()));
  } else if (!plan.failed) {
    mod.phase = ModPhase::done;
  }
  progress.emit();
}

}  // namespace orvex
