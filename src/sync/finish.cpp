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
#include "base/tree_walk.h"
#include "sync/folder_walk.h"

namespace orvex {

void remove_empty_mod_dirs(const std::filesystem::path& folder) {
  // The mod folder itself may be a link: players link whole mods. Below it folders are reached
  // by descriptor, so one swapped for a link after the listing is not gone into.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return;
  // Only what is empty goes: a folder still holding anything fails its removal and stays.
  auto remove = [](const TreeEntry& e) {
    ::unlinkat(e.dir, e.name, AT_REMOVEDIR);
    return Status{};
  };
  TreeVisitor visit;
  visit.left = remove;
  // One that can't be gone into or listed may still be empty; a link in its place is left.
  visit.not_entered = [&](const TreeEntry& e, int error) {
    if (error == ELOOP || error == ENOTDIR) return Status{};
    return remove(e);
  };
  (void)walk_tree(fd.get(), visit);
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
