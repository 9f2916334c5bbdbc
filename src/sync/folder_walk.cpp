#include "sync/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/files.h"

namespace orvex {

namespace {

// Several walks run at once (the download workers, the status checks): each holds few.
constexpr size_t kHeldFolders = 32;
// Folders a tree walk keeps open below its top; deeper ones are reached again through "..".
constexpr size_t kOpenLevels = 16;

// One segment below `dir`: a real folder, made first when asked.
std::expected<UniqueFd, int> open_segment(int dir, const std::string& name, bool create) {
  for (int tries = 0; tries < 2; ++tries) {
    if (UniqueFd fd = open_folder_no_follow(dir, name.c_str()); fd.get() >= 0) return fd;
    int err = errno;
    if (err == ENOENT && create && tries == 0) {
      // Another writer may make it at the same moment; the second open sees theirs.
      if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      continue;
    }
    if (err == ENOTDIR) {
      // O_DIRECTORY reports a link as "not a folder"; it is told apart for the caller.
      struct stat st {};
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
    }
    return std::unexpected(err);
  }
  return std::unexpected(ENOENT);
}

struct Listed {
  std::string name;
  bool folder;
};

// The files and folders of an open folder, read whole so that nothing stays open while the
// walk is below it.
Result<std::vector<Listed>> list_folder(int dir) {
  FolderEntries entries(dir);
  std::vector<Listed> out;
  while (const dirent* e = entries.next()) {
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_error(errno));
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_REG || type == DT_DIR) out.push_back({e->d_name, type == DT_DIR});
  }
  if (entries.error() != 0) return fail(errno_error(entries.error()));
  return out;
}

struct Level {
  std::vector<Listed> entries;
  size_t next = 0;
  std::string name;        // in the folder above
  size_t relative_size;    // of the folder's own relative path
  dev_t dev;
  ino_t ino;
  UniqueFd fd{-1};         // closed while the walk is far below
};

}  // namespace

Status walk_tree(int top, const TreeVisitor& visit) {
  struct stat st {};
  if (::fstat(top, &st) != 0) return fail(errno_error(errno));
  auto first = list_folder(top);
  if (!first) return fail(std::move(first.error()));
  std::vector<Level> levels;
  levels.push_back(Level{std::move(*first), 0, {}, 0, st.st_dev, st.st_ino});
  size_t lowest_open = 1;  // levels from here down hold their descriptor
  std::string relative;
  auto fd_of = [&](size_t level) { return level == 0 ? top : levels[level].fd.get(); };

  while (!levels.empty()) {
    const size_t depth = levels.size() - 1;
    Level& level = levels.back();
    if (level.next < level.entries.size()) {
      Listed& entry = level.entries[level.next++];
      relative.resize(level.relative_size);
      if (!relative.empty()) relative += '/';
      relative += entry.name;
      if (!entry.folder) {
        if (visit.file) visit.file(fd_of(depth), entry.name.c_str(), relative);
        continue;
      }
      UniqueFd sub = open_folder_no_follow(fd_of(depth), entry.name.c_str());
      std::optional<Result<std::vector<Listed>>> listed;
      int err = sub.get() < 0 ? errno : 0;
      // No folder any more: swapped for a link or a file since it was listed.
      if (err == ELOOP || err == ENOTDIR) continue;
      struct stat sub_st {};
      if (err == 0 && ::fstat(sub.get(), &sub_st) != 0) err = errno;
      if (err == 0) {
        listed.emplace(list_folder(sub.get()));
        if (!*listed) err = -1;
      }
      if (err != 0) {
        Error e = err > 0 ? errno_error(err) : std::move(listed->error());
        if (visit.stop_on_error) return fail(std::move(e));
        if (visit.left_folder) visit.left_folder(fd_of(depth), entry.name.c_str());
        continue;
      }
      Level below{std::move(**listed), 0, std::move(entry.name), relative.size(), sub_st.st_dev, sub_st.st_ino,
                  std::move(sub)};
      levels.push_back(std::move(below));
      if (levels.size() - lowest_open > kOpenLevels) levels[lowest_open++].fd = UniqueFd(-1);
      continue;
    }

    // Everything below this folder is done: back to the folder above.
    if (depth == 0) break;
    const size_t up = depth - 1;
    if (up > 0 && levels[up].fd.get() < 0) {
      UniqueFd parent(::openat(level.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (parent.get() < 0) return fail(errno_error(errno));
      struct stat parent_st {};
      if (::fstat(parent.get(), &parent_st) != 0) return fail(errno_error(errno));
      // Moved elsewhere meanwhile: ".." is no longer the folder the walk came down from.
      if (parent_st.st_dev != levels[up].dev || parent_st.st_ino != levels[up].ino)
        return fail("a folder was moved while it was read; try again");
      levels[up].fd = std::move(parent);
      lowest_open = up;
    }
    std::string name = std::move(level.name);
    levels.pop_back();
    if (visit.left_folder) visit.left_folder(fd_of(up), name.c_str());
  }
  return {};
}

ModFolderWalk::ModFolderWalk(std::filesystem::path mod_folder, bool create)
    : mod_folder_(std::move(mod_folder)), create_(create) {}

std::string_view ModFolderWalk::file_name(std::string_view relative) {
  auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

std::expected<int, int> ModFolderWalk::root() {
  if (root_) return root_->get();
  // A folder that can't be made shows as the open's failure below.
  if (create_) (void)create_dirs(mod_folder_);
  // Followed on purpose: the mod folder may be a link.
  int fd = ::open(mod_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  root_.emplace(fd);
  return fd;
}

std::expected<int, int> ModFolderWalk::parent_of(std::string_view relative) {
  auto slash = relative.rfind('/');
  if (slash == std::string_view::npos) return root();
  return folder(relative.substr(0, slash));
}

std::expected<int, int> ModFolderWalk::folder(std::string_view relative_folder) {
  // From the nearest folder on the way that is held already, down one segment at a time: a
  // loop, not a call per level, since a tree left on disk may be of any depth.
  size_t reached = relative_folder.size();
  int fd = -1;
  for (;;) {
    if (auto it = held_.find(relative_folder.substr(0, reached)); it != held_.end()) {
      fd = it->second.get();
      break;
    }
    auto slash = reached == 0 ? std::string_view::npos : relative_folder.rfind('/', reached - 1);
    if (slash == std::string_view::npos) {
      auto top = root();
      if (!top) return top;
      fd = *top;
      reached = 0;
      break;
    }
    reached = slash;
  }
  while (reached < relative_folder.size()) {
    size_t start = reached == 0 ? 0 : reached + 1;
    size_t end = relative_folder.find('/', start);
    if (end == std::string_view::npos) end = relative_folder.size();
    auto opened = open_segment(fd, std::string(relative_folder.substr(start, end - start)), create_);
    if (!opened) return std::unexpected(opened.error());
    // The folder above is no longer needed once this one is open.
    if (held_.size() >= kHeldFolders) held_.clear();
    auto [it, inserted] = held_.insert_or_assign(std::string(relative_folder.substr(0, end)), std::move(*opened));
    fd = it->second.get();
    reached = end;
  }
  return fd;
}

}  // namespace orvex
