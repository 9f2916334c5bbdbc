#include "sync/finish.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "sync/folder_walk.h"

namespace orvex {

namespace {

// Folders are reached by descriptor from the one above, one held at a time whatever the depth:
// one swapped for a link after the listing is not gone into, so nothing outside the mod folder
// is removed.
void remove_empty_dirs_in(int fd) {
  FolderDescent descent(fd);
  // Of each folder gone into: its name in the one above and the folders in it still to visit.
  struct Level {
    std::string name;
    std::vector<std::string> folders;
  };
  std::vector<Level> levels;
  auto enter = [&](std::string name) {
    Level level{std::move(name), {}};
    FolderEntries entries(descent.fd());
    while (const dirent* e = entries.next())
      if (is_listed_folder(descent.fd(), *e)) level.folders.emplace_back(e->d_name);
    levels.push_back(std::move(level));
  };
  enter("");
  while (!levels.empty()) {
    if (!levels.back().folders.empty()) {
      std::string sub = std::move(levels.back().folders.back());
      levels.back().folders.pop_back();
      if (descent.down(sub.c_str())) enter(std::move(sub));
      continue;
    }
    std::string done = std::move(levels.back().name);
    levels.pop_back();
    if (levels.empty() || !descent.up()) return;
    ::unlinkat(descent.fd(), done.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

void remove_empty_mod_dirs(const std::filesystem::path& folder) {
  // The mod folder itself may be a link: players link whole mods.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) remove_empty_dirs_in(fd.get());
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
