#pragma once
// Whole-file reads and atomic replacement of files that are rewritten whole.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace orvex {

namespace fs = std::filesystem;

struct AtomicWriteOptions {
  // Mode of a newly created temporary file (less the umask).
  unsigned mode = 0666;
  // Flush the data to the disk before the rename.
  bool flush = false;
  // Remove a leftover temporary file and create it new, exclusively and without following
  // links, so it cannot inherit a stale mode or write through a planted link.
  bool fresh_temp = false;
  // Create missing parent folders (mode 0777 less the umask).
  bool create_parents = true;
};

// Writes `data` to `temp` and renames it over `target`. Errors are the failing
// system call's, with no context added.
Status atomic_replace(const fs::path& target, const fs::path& temp, std::string_view data,
                      const AtomicWriteOptions& options = {});

// How many copies of a file that could not be read are kept beside it.
inline constexpr size_t kKeptUnreadableCopies = 3;

// The name a copy of the file `name` kept aside gets: "<name>.bad-", its number (one more than
// the highest of the copies already there, from 1) and, for people to read, the UTC time it was
// kept, e.g. "settings.json.bad-7-20260131T235959.123456789Z". Copies are told apart and ordered
// by the number alone, which a clock set wrong can't reverse. Copies kept by earlier versions
// ("<name>.bad-20260131T235959.123456789Z", no number) count as older than every numbered one.
std::string kept_aside_name(std::string_view name, uint64_t number, std::chrono::system_clock::time_point at);

// The highest number a kept copy's name may carry: 19 digits, so one more always fits.
inline constexpr uint64_t kKeptCopyNumberLimit = 9'999'999'999'999'999'999ull;

// Moves a file that can't be read aside before a writer puts a new one in its place, so it isn't
// lost: renamed to kept_aside_name beside it (never over an earlier copy), its mode first set to
// `mode` through a descriptor of the file itself (set_mode_no_follow). The copy just made always
// stays; of the earlier ones only the newest kKeptUnreadableCopies - 1 do. Errors are the
// rename's, or the refusal when the numbers have run out; a copy that can't be removed stays.
Status keep_unreadable_aside(const fs::path& path, unsigned mode);

// Sets the mode of `name` in the folder open as `dirfd` (AT_FDCWD for a path) through a
// descriptor of that file, never by its path again: a link at the name fails (ELOOP) rather
// than being followed. A file its owner may not read, or one that isn't a regular file or folder,
// is held by an O_PATH descriptor, whose mode kernels from 6.6 on set directly; before that (or
// where a sandbox refuses the call) through the descriptor's entry under /proc, and without /proc
// by its name only in a folder no other account may write to (refused elsewhere).
Status set_mode_no_follow(int dirfd, const char* name, unsigned mode);

// The conventional temporary name: the extension replaced by "json.tmp" style
// (settings.json -> settings.json.tmp).
fs::path temp_path_for(const fs::path& target, std::string_view temp_extension);

// How much of a file read whole is taken when the caller names no limit.
inline constexpr uint64_t kReadFileLimit = 16ull << 20;

// The whole content of a regular file (links followed) of at most `limit` bytes. Anything
// else (a folder, a FIFO, a device, a bigger file) fails without blocking or reading on.
Result<std::string> read_file(const fs::path& path, uint64_t limit = kReadFileLimit);

// As read_file, but a link at the last component fails (ELOOP) instead of being followed:
// for files in folders that another program or account may touch.
Result<std::string> read_file_no_follow(const fs::path& path, uint64_t limit = kReadFileLimit);

// As read_file, for `name` inside the folder open as `dirfd`; without `follow`, a link at that
// name fails (ELOOP) instead of being followed.
Result<std::string> read_file_at(int dirfd, const char* name, uint64_t limit = kReadFileLimit, bool follow = true);

// Whether a read_file failure is the file holding more than the limit.
bool is_file_too_large(const Error& error);

// Up to `limit` bytes from the descriptor's place on, repeating short and interrupted reads;
// fewer only at the end of the file. Errors are the failing read's.
Result<std::string> read_up_to(int fd, uint64_t limit);

// Copies the rest of `in` to `out`, repeating short and interrupted reads and writes.
Status copy_all(int in, int out);

// Creates `path` new for writing: a leftover file or link at that name is removed first, and
// the file is created exclusively and without following links, so a link planted there is
// never written through.
Result<UniqueFd> create_fresh_file(const fs::path& path, unsigned mode = 0666);

// As create_fresh_file, for `name` inside the folder open as `dirfd`.
Result<UniqueFd> create_fresh_file_at(int dirfd, const char* name, unsigned mode = 0666);

// Removes `name` inside the folder open as `dirfd` and, when it is a folder, everything under
// it. A link anywhere in the tree is removed as a link and never followed, even one swapped in
// for a folder during the walk. A missing name is no error; the first error is returned after
// removing what can be removed. It holds a few descriptors whatever the depth (walk_tree).
Status remove_tree_no_follow(int dirfd, const char* name);

// `name` inside the folder open as `dirfd`, opened as a folder only if it is one: a link at
// that name fails (ELOOP), never leading out of the folder.
UniqueFd open_folder_no_follow(int dirfd, const char* name);

// As open_folder_no_follow, the folder made first (mode 0777 less the umask) when `make` and it
// is missing. Fails with the errno value, ELOOP for a link at that name (which the open alone
// reports as ENOTDIR, as for a file).
std::expected<UniqueFd, int> open_real_folder(int dirfd, const char* name, bool make = false);

// The entries of a folder held open, without "." and "..". The listing has a descriptor of its
// own, so the caller's stays usable for openat and the like while it runs.
class FolderEntries {
 public:
  explicit FolderEntries(int dirfd);
  FolderEntries(const FolderEntries&) = delete;
  FolderEntries& operator=(const FolderEntries&) = delete;
  ~FolderEntries();
  // Null at the end or on a failure; `error` then tells which (0 at the end).
  const dirent* next();
  int error() const { return error_; }

 private:
  DIR* dir_ = nullptr;
  int error_ = 0;
};

// The system's write(2); tests put a misbehaving one in its place.
using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);

// Writes all of `data` to the descriptor, repeating short and interrupted writes. A write
// that takes no byte fails rather than being repeated for ever.
Status write_all(int fd, std::string_view data, WriteFunction write = ::write);

// Creates the folder and every missing parent (mode 0777 less the umask).
Status create_dirs(const fs::path& dir);

}  // namespace orvex
