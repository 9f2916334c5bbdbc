#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include "base/tree_walk.h"

namespace orvex {
namespace {

Error from_error_code(const std::error_code& ec) {
  return Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

}  // namespace

Status write_all(int fd, std::string_view data, WriteFunction write) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(from_error_code(ec));
  return {};
}

fs::path temp_path_for(const fs::path& target, std::string_view temp_extension) {
  fs::path p = target;
  p.replace_extension(std::string(temp_extension));
  return p;
}

Status atomic_replace(const fs::path& target, const fs::path& temp, std::string_view data,
                      const AtomicWriteOptions& options) {
  if (options.create_parents && target.has_parent_path()) {
    if (auto r = create_dirs(target.parent_path()); !r) return r;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (options.fresh_temp) {
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(errno_error(errno));
    flags |= O_EXCL | O_NOFOLLOW;
  } else {
    flags |= O_TRUNC;
  }
  int fd = ::open(temp.c_str(), flags, options.mode);
  if (fd < 0) return fail(errno_error(errno));
  if (!options.fresh_temp && (options.mode & 0077) == 0) {
    // A reused temporary file keeps its old mode; a secret must not.
    if (::fchmod(fd, options.mode) != 0) {
      int err = errno;
      ::close(fd);
      return fail(errno_error(err));
    }
  }
  auto written = write_all(fd, data);
  if (written && options.flush && ::fsync(fd) != 0) written = fail(errno_error(errno));
  if (::close(fd) != 0 && written) written = fail(errno_error(errno));
  if (!written) return written;
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno_error(errno));
  return {};
}

namespace {

constexpr std::string_view kKeptMark = ".bad-";
// 20260131T235959.123456789Z
constexpr std::string_view kKeptTimeForm = "dddddddd" "T" "dddddd" "." "ddddddddd" "Z";
// Digits in kKeptCopyNumberLimit.
constexpr size_t kKeptNumberDigits = 19;
// Not yet in the C library's headers; one number on every architecture.
constexpr long kFchmodat2 = 452;

bool is_kept_time(std::string_view s) {
  if (s.size() != kKeptTimeForm.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (kKeptTimeForm[i] == 'd' ? !digit : s[i] != kKeptTimeForm[i]) return false;
  }
  return true;
}

// A copy of a file kept aside, known by its name. Earlier versions' copies carry no number (0
// here) and come first, in the order of the times in their names; numbered ones follow by number.
struct KeptCopy {
  std::string name;
  uint64_t number = 0;
  bool operator<(const KeptCopy& other) const {
    return number != other.number ? number < other.number : name < other.name;
  }
};

// `name` as a copy of `file` kept aside, in either form; none for any other name.
std::optional<KeptCopy> kept_copy_of(std::string_view name, std::string_view file) {
  if (!name.starts_with(file) || !name.substr(file.size()).starts_with(kKeptMark)) return std::nullopt;
  std::string_view rest = name.substr(file.size() + kKeptMark.size());
  if (is_kept_time(rest)) return KeptCopy{std::string(name), 0};
  size_t dash = rest.find('-');
  // Written without leading zeros, so each number has one spelling.
  if (dash == std::string_view::npos || dash == 0 || dash > kKeptNumberDigits || rest.front() == '0')
    return std::nullopt;
  uint64_t number = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!is_kept_time(rest.substr(dash + 1))) return std::nullopt;
  return KeptCopy{std::string(name), number};
}

// Every copy of `file` in the folder. A listing that fails fails the whole: a copy not seen
// could hold the number the next one would take.
Result<std::vector<KeptCopy>> kept_copies_of(int dir, std::string_view file) {
  std::vector<KeptCopy> copies;
  FolderEntries entries(dir);
  while (const dirent* e = entries.next())
    if (auto copy = kept_copy_of(e->d_name, file)) copies.push_back(std::move(*copy));
  if (entries.error() != 0) return fail(errno_error(entries.error()));
  return copies;
}

// Removes the oldest of `copies` beyond the newest `keep`.
void remove_old_copies(int dir, std::vector<KeptCopy> copies, size_t keep) {
  if (copies.size() <= keep) return;
  std::sort(copies.begin(), copies.end());
  for (size_t i = 0; i + keep < copies.size(); ++i) (void)::unlinkat(dir, copies[i].name.c_str(), 0);
}

}  // namespace

std::string kept_aside_name(std::string_view name, uint64_t number, std::chrono::system_clock::time_point at) {
  auto since = at.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  return fmt::format("{}{}{}-{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z", name, kKeptMark, number, utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, nanoseconds);
}

namespace {

// The mode of the file held by the O_PATH descriptor `held`, found at `name` in `dirfd`, where the
// kernel can't set it through the descriptor itself.
Status set_held_mode(int held, int dirfd, const char* name, unsigned mode) {
  // The descriptor's entry under /proc leads to the file itself, as the C library's own
  // fallback does; only the real /proc is trusted with that.
  struct statfs fs_info {};
  if (::statfs("/proc/self/fd", &fs_info) == 0 && fs_info.f_type == PROC_SUPER_MAGIC) {
    const std::string entry = fmt::format("/proc/self/fd/{}", held);
    if (::chmod(entry.c_str(), mode) != 0) return fail(errno_error(errno));
    return {};
  }
  // Without /proc the name is used once more, which is sound only where no other account can
  // put a link in its place: a folder owned by this account that no one else may write to.
  const std::string_view whole(name);
  const size_t slash = whole.rfind('/');
  UniqueFd folder(slash == std::string_view::npos
                      ? ::openat(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                      : ::openat(dirfd, std::string(whole.substr(0, slash + 1)).c_str(),
                                 O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail(errno_error(errno));
  const std::string leaf(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
  struct stat in{};
  if (::fstat(folder.get(), &in) != 0) return fail(errno_error(errno));
  if (in.st_uid != ::geteuid() || (in.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(fmt::format("can't set the mode of {} safely here: the kernel can't set it through the file "
                            "itself, /proc isn't there, and others may write to its folder",
                            leaf));
  if (::fchmodat(folder.get(), leaf.c_str(), mode, 0) != 0) return fail(errno_error(errno));
  // Another file put at the name meanwhile took the mode instead: the name no longer leads to the
  // held file, or (swapped back) the held file hasn't got it.
  struct stat held_now{}, named_now{};
  if (::fstat(held, &held_now) != 0) return fail(errno_error(errno));
  const bool same_file = ::fstatat(folder.get(), leaf.c_str(), &named_now, AT_SYMLINK_NOFOLLOW) == 0 &&
                         named_now.st_dev == held_now.st_dev && named_now.st_ino == held_now.st_ino;
  if (!same_file || (held_now.st_mode & 07777) != mode)
    return fail(fmt::format("{} changed while its mode was set", leaf));
  return {};
}

}  // namespace

Status set_mode_no_follow(int dirfd, const char* name, unsigned mode) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_error(errno));
  if (S_ISLNK(st.st_mode)) return fail(errno_error(ELOOP));
  // Only a file or a folder is opened for reading: opening a device or a FIFO may do something.
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() >= 0) {
      if (::fchmod(fd.get(), mode) != 0) return fail(errno_error(errno));
      return {};
    }
    if (errno != EACCES) return fail(errno_error(errno));
  }
  UniqueFd held(::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (held.get() < 0) return fail(errno_error(errno));
  // The name may have become a link since it was looked at: O_PATH holds the link itself then.
  if (::fstat(held.get(), &st) != 0) return fail(errno_error(errno));
  if (S_ISLNK(st.st_mode)) return fail(errno_error(ELOOP));
  if (::syscall(kFchmodat2, held.get(), "", mode, AT_EMPTY_PATH) == 0) return {};
  // Kernels before 6.6 lack the call; a sandbox's filter may refuse it with EPERM.
  if (errno != ENOSYS && errno != EPERM) return fail(errno_error(errno));
  return set_held_mode(held.get(), dirfd, name, mode);
}

Status keep_unreadable_aside(const fs::path& path, unsigned mode) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string file = path.filename().native();
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(errno_error(errno));
  auto copies = kept_copies_of(dir.get(), file);
  if (!copies) return fail(std::move(copies.error()));
  uint64_t highest = 0;
  for (const KeptCopy& c : *copies) highest = std::max(highest, c.number);
  // Private before it moves, so the copy never stands under its own name with a wider mode. A
  // file whose mode can't be set is kept all the same: it had that mode where it was.
  (void)set_mode_no_follow(dir.get(), file.c_str(), mode);
  // Two keepers at one moment could take one name: the second takes the next number.
  for (uint64_t number = highest + 1, attempt = 0;; ++number, ++attempt) {
    if (number > kKeptCopyNumberLimit)
      return fail(fmt::format("the copies of {} kept aside have used up their numbers; move them elsewhere", file));
    const std::string aside = kept_aside_name(file, number, std::chrono::system_clock::now());
    if (::renameat2(dir.get(), file.c_str(), dir.get(), aside.c_str(), RENAME_NOREPLACE) == 0) break;
    int err = errno;
    // A file system that can't refuse to replace: the name is looked at first.
    struct stat st {};
    if (err == EINVAL && ::fstatat(dir.get(), aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      if (::renameat(dir.get(), file.c_str(), dir.get(), aside.c_str()) == 0) break;
      err = errno;
    }
    if ((err != EEXIST && err != EINVAL) || attempt == 99) return fail(errno_error(err));
  }
  // Listed before the copy was made: the one just made is never among those removed.
  remove_old_copies(dir.get(), std::move(*copies), kKeptUnreadableCopies - 1);
  return {};
}

namespace {

std::string file_too_large_text(uint64_t limit) { return fmt::format("the file is larger than {} bytes", limit); }

Result<std::string> read_file_flags(int dirfd, const char* name, uint64_t limit, int extra_flags) {
  // Without O_NONBLOCK opening a FIFO would wait for a writer.
  UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags));
  if (fd.get() < 0) return fail(errno_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > limit) return fail(file_too_large_text(limit));
  // One byte past the limit tells a file that grew while it was read.
  auto out = read_up_to(fd.get(), limit == UINT64_MAX ? limit : limit + 1);
  if (out && out->size() > limit) return fail(file_too_large_text(limit));
  return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& path, uint64_t limit) {
  return read_file_flags(AT_FDCWD, path.c_str(), limit, 0);
}

Result<std::string> read_file_no_follow(const fs::path& path, uint64_t limit) {
  return read_file_flags(AT_FDCWD, path.c_str(), limit, O_NOFOLLOW);
}

Result<std::string> read_file_at(int dirfd, const char* name, uint64_t limit, bool follow) {
  return read_file_flags(dirfd, name, limit, follow ? 0 : O_NOFOLLOW);
}

bool is_file_too_large(const Error& error) { return error.chain().back().starts_with("the file is larger than "); }

Result<std::string> read_up_to(int fd, uint64_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, limit - out.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_error(errno));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status copy_all(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_error(errno));
    if (n == 0) return {};
    if (auto written = write_all(out, std::string_view(buf, static_cast<size_t>(n))); !written) return written;
  }
}

Result<UniqueFd> create_fresh_file(const fs::path& path, unsigned mode) {
  return create_fresh_file_at(AT_FDCWD, path.c_str(), mode);
}

Result<UniqueFd> create_fresh_file_at(int dirfd, const char* name, unsigned mode) {
  if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) return fail(errno_error(errno));
  int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno_error(errno));
  return Result<UniqueFd>(std::in_place, fd);
}

UniqueFd open_folder_no_follow(int dirfd, const char* name) {
  return UniqueFd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::expected<UniqueFd, int> open_real_folder(int dirfd, const char* name, bool make) {
  for (int tries = 0; tries < 2; ++tries) {
    if (UniqueFd fd = open_folder_no_follow(dirfd, name); fd.get() >= 0) return fd;
    int err = errno;
    if (err == ENOENT && make && tries == 0) {
      // Another writer may make it at the same moment; the second open sees theirs.
      if (::mkdirat(dirfd, name, 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      continue;
    }
    struct stat st {};
    if (err == ENOTDIR && ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
    return std::unexpected(err);
  }
  return std::unexpected(ENOENT);
}

FolderEntries::FolderEntries(int dirfd) {
  int own = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    error_ = errno;
    return;
  }
  dir_ = ::fdopendir(own);
  if (!dir_) {
    error_ = errno;
    ::close(own);
    return;
  }
  // A descriptor shares its place in the listing with its duplicates.
  ::rewinddir(dir_);
}

FolderEntries::~FolderEntries() {
  if (dir_) ::closedir(dir_);
}

const dirent* FolderEntries::next() {
  if (!dir_ || error_ != 0) return nullptr;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir_);
    if (!entry) {
      error_ = errno;
      return nullptr;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") return entry;
  }
}

Status remove_tree_no_follow(int dirfd, const char* name) {
  // Anything but a folder goes by its name alone, a link as a link.
  if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return fail(errno_error(errno));
  UniqueFd top = open_folder_no_follow(dirfd, name);
  if (top.get() < 0) return fail(errno_error(errno));
  Status result;
  auto keep_first = [&](Status s) {
    if (!s && result) result = std::move(s);
    return Status{};
  };
  auto remove = [&](int dir, const char* entry, int flags) {
    if (::unlinkat(dir, entry, flags) != 0 && errno != ENOENT) return keep_first(fail(errno_error(errno)));
    return Status{};
  };
  TreeVisitor visit;
  visit.entry = [&](const TreeEntry& e) { return remove(e.dir, e.name, 0); };
  visit.left = [&](const TreeEntry& e) { return remove(e.dir, e.name, AT_REMOVEDIR); };
  visit.not_entered = [&](const TreeEntry& e, int error) {
    // No folder any more: it goes as what it is now, a link as a link.
    if (error == ELOOP || error == ENOTDIR) return remove(e.dir, e.name, 0);
    return keep_first(fail(errno_error(error)));
  };
  keep_first(walk_tree(top.get(), visit));
  remove(dirfd, name, AT_REMOVEDIR);
  return result;
}

}  // namespace orvex
