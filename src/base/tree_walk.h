#pragma once
// Walks through folder trees by descriptor: links are never followed, the descriptors held stay
// few whatever the depth or the number of files, the way down is kept on the heap, and a folder
// moved elsewhere meanwhile ends the walk rather than leading it outside the tree.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace orvex {

// Folders below the root a descent keeps open by default: the usual trees (a mod's addons,
// a scenario's scripts) are walked without ever reopening "..", and deeper ones cost one reopen
// per folder past these.
inline constexpr size_t kDescentHeld = 8;

// The folders from a root down to the one being worked in, of which only the deepest `held`
// stay open. Going down opens a real folder only, never a link; going up past the folders held
// opens ".." and checks that it is the folder that was left.
class FolderDescent {
 public:
  // The caller keeps `root` open while the descent lives.
  explicit FolderDescent(int root, size_t held = kDescentHeld);
  FolderDescent(const FolderDescent&) = delete;
  FolderDescent& operator=(const FolderDescent&) = delete;

  // The folder reached, the root at first.
  int fd() const { return trail_.empty() ? root_ : trail_.back().fd.get(); }
  // Folders gone into below the root.
  size_t depth() const { return trail_.size(); }
  // Into the folder `name` of the one reached; fails with the errno value, ELOOP or ENOTDIR for
  // a link there.
  std::expected<void, int> down(const char* name);
  // Back to the folder above; fails at the root.
  Status up();

 private:
  struct Level {
    dev_t dev;
    ino_t ino;
    UniqueFd fd;  // closed once the descent is far below
  };
  int root_;
  size_t held_;
  std::vector<Level> trail_;
  size_t first_held_ = 0;  // levels from here down hold their descriptor
};

// One entry met by a walk. `dir` is the folder holding it, open only during the call.
struct TreeEntry {
  int dir;
  const char* name;
  // Its '/'-joined path below the top of the walk.
  std::string_view relative;
  // The listing's d_type, read from the entry itself where the listing doesn't say.
  unsigned char type;
};

// What a walk calls; any of them may be left out. An error returned ends the walk with it.
struct TreeVisitor {
  // Every entry but a real folder: files, links (never followed), pipes and the like.
  std::function<Status(const TreeEntry&)> entry;
  // A folder gone into and listed, before its entries; the walk's descriptor of it is `folder`.
  std::function<Status(int folder, const TreeEntry&)> entered;
  // A folder whose whole tree was visited; `dir` is the folder above, as the walk is back there.
  std::function<Status(const TreeEntry&)> left;
  // A folder that could not be gone into or listed, with the errno value: ELOOP or ENOTDIR for
  // one that is no folder any more (swapped for a link or a file since it was listed). Left out,
  // such a folder is passed over and any other failure ends the walk.
  std::function<Status(const TreeEntry&, int error)> not_entered;
  // Asked as the walk starts and then every kTreeWalkStopEvery entries it lists or visits; an
  // error returned ends the walk with it. How a walk hears a Cancel however large one folder is,
  // and in a tree of folders alone, where no other call comes.
  std::function<Status()> stop;
};

// The entries a walk lists or visits between two calls of its visitor's `stop`.
inline constexpr size_t kTreeWalkStopEvery = 64;

// Visits the tree below the folder open as `top`, depth first, each folder's entries in the order
// the system lists them, a folder's tree right where the folder stands. Each folder is listed
// whole before its entries are visited, so the listing holds no descriptor while the walk is
// below it. The walk holds at most kDescentHeld + 1 descriptors besides `top` and the visitor's.
Status walk_tree(int top, const TreeVisitor& visit);

}  // namespace orvex
