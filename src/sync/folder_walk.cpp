#include "sync/folder_walk.h"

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
    auto opened = open_real_folder(fd, std::string(relative_folder.substr(start, end - start)).c_str(), create_);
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
