#include "sync/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/files.h"

namespace orvex {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One segment below `dir`: a real folder, made first when asked.
std::expected<UniqueFd, int> open_segment(int dir, const std::string& name, bool create) {
  for (int tries = 0; tries < 2; ++tries) {
    int fd = ::openat(dir, name.c_str(), kFolderFlags);
    if (fd >= 0) return UniqueFd(fd);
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

}  // namespace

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
  auto top = root();
  if (!top) return top;
  auto slash = relative.rfind('/');
  if (slash == std::string_view::npos) return *top;
  std::string_view folder = relative.substr(0, slash);
  if (cached_fd_ && cached_ == folder) return cached_fd_->get();
  cached_fd_.reset();

  std::optional<UniqueFd> current;
  size_t start = 0;
  for (;;) {
    size_t end = folder.find('/', start);
    std::string segment(folder.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    auto next = open_segment(current ? current->get() : *top, segment, create_);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  cached_.assign(folder);
  cached_fd_ = std::move(current);
  return cached_fd_->get();
}

}  // namespace orvex
