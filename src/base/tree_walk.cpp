#include "base/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include "base/files.h"

namespace orvex {

FolderDescent::FolderDescent(int root, size_t held) : root_(root), held_(std::max<size_t>(held, 1)) {}

std::expected<void, int> FolderDescent::down(const char* name) {
  UniqueFd next = open_folder_no_follow(fd(), name);
  struct stat st {};
  if (next.get() < 0 || ::fstat(next.get(), &st) != 0) return std::unexpected(errno);
  trail_.push_back({st.st_dev, st.st_ino, std::move(next)});
  if (trail_.size() - first_held_ > held_) trail_[first_held_++].fd = UniqueFd(-1);
  return {};
}

Status FolderDescent::up() {
  if (trail_.empty()) return fail(errno_error(EINVAL));
  UniqueFd left = std::move(trail_.back().fd);
  trail_.pop_back();
  if (trail_.empty() || trail_.back().fd.get() >= 0) return {};
  UniqueFd parent(::openat(left.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (parent.get() < 0 || ::fstat(parent.get(), &st) != 0) return fail(errno_error(errno));
  // Moved elsewhere meanwhile: ".." is no longer the folder the descent came down from.
  if (st.st_dev != trail_.back().dev || st.st_ino != trail_.back().ino)
    return fail("a folder was moved while it was read; try again");
  trail_.back().fd = std::move(parent);
  first_held_ = trail_.size() - 1;
  return {};
}

namespace {

struct Listed {
  std::string name;
  unsigned char type;
};

// Counts the entries a walk lists and visits, and asks its `stop` every so many.
class StopCount {
 public:
  explicit StopCount(const std::function<Status()>& stop) : stop_(stop) {}
  // False once `stop` has said to stop; `why()` then holds what it returned.
  bool counted() {
    if (++count_ % kTreeWalkStopEvery != 0) return true;
    return asked();
  }
  bool asked() {
    if (stop_) why_ = stop_();
    return static_cast<bool>(why_);
  }
  Status why() { return std::move(why_); }

 private:
  const std::function<Status()>& stop_;
  size_t count_ = 0;
  Status why_;
};

// A stop heard during a listing, told apart from the errno values a listing fails with.
constexpr int kStopped = -1;

// A folder's entries, read whole. An entry gone before its type could be read is left out.
std::expected<std::vector<Listed>, int> list_folder(int dir, StopCount& watch) {
  FolderEntries entries(dir);
  std::vector<Listed> out;
  while (const dirent* e = entries.next()) {
    if (!watch.counted()) return std::unexpected(kStopped);
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return std::unexpected(errno);
      }
      type = IFTODT(st.st_mode);
    }
    out.push_back({e->d_name, type});
  }
  if (entries.error() != 0) return std::unexpected(entries.error());
  return out;
}

struct Level {
  std::vector<Listed> entries;
  size_t next = 0;
  std::string name;      // in the folder above
  size_t relative_size;  // of the folder's own relative path
};

}  // namespace

Status walk_tree(int top, const TreeVisitor& visit) {
  StopCount watch(visit.stop);
  if (!watch.asked()) return watch.why();
  auto first = list_folder(top, watch);
  if (!first && first.error() == kStopped) return watch.why();
  if (!first) return fail(errno_error(first.error()));
  FolderDescent descent(top);
  std::vector<Level> levels;
  levels.push_back(Level{std::move(*first), 0, {}, 0});
  std::string relative;
  auto call = [](const auto& hook, const auto&... args) -> Status {
    if (hook) return hook(args...);
    return {};
  };

  for (;;) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      if (levels.size() == 1) return {};
      std::string name = std::move(level.name);
      relative.resize(level.relative_size);
      levels.pop_back();
      if (auto back = descent.up(); !back) return back;
      if (auto s = call(visit.left, TreeEntry{descent.fd(), name.c_str(), relative, DT_DIR}); !s) return s;
      continue;
    }
    if (!watch.counted()) return watch.why();
    Listed& listed = level.entries[level.next++];
    relative.resize(level.relative_size);
    if (levels.size() > 1) relative += '/';
    relative += listed.name;
    TreeEntry entry{descent.fd(), listed.name.c_str(), relative, listed.type};
    if (listed.type != DT_DIR) {
      if (auto s = call(visit.entry, entry); !s) return s;
      continue;
    }

    int error = 0;
    std::expected<std::vector<Listed>, int> below;
    if (auto in = descent.down(entry.name); !in) {
      error = in.error();
    } else if (below = list_folder(descent.fd(), watch); !below) {
      if (below.error() == kStopped) return watch.why();
      error = below.error();
      if (auto back = descent.up(); !back) return back;
      entry.dir = descent.fd();
    }
    if (error != 0) {
      Status passed;
      if (visit.not_entered) passed = visit.not_entered(entry, error);
      else if (error != ELOOP && error != ENOTDIR) passed = fail(errno_error(error));
      if (!passed) return passed;
      continue;
    }
    if (auto s = call(visit.entered, descent.fd(), entry); !s) return s;
    levels.push_back(Level{std::move(*below), 0, std::move(listed.name), relative.size()});
  }
}

}  // namespace orvex
