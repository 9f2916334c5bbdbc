#include "sync/hash_threads.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace orvex {

namespace fs = std::filesystem;

namespace {

// The first character of a one-line record, or none. Read as it comes: the system gives its
// records a size of a whole page whatever they hold.
char first_char_of(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  char c = '\0';
  if (fd.get() < 0 || ::read(fd.get(), &c, 1) != 1) return '\0';
  return c;
}

bool is_virtual_disk(const fs::path& disk) {
  std::error_code ec;
  fs::path driver = fs::canonical(disk / "device" / "driver", ec);
  if (ec) return false;
  const std::string name = driver.filename().native();
  return name == "virtio_blk" || name == "vbd";
}

}  // namespace

DiskKind disk_kind(const fs::path& folder, const fs::path& sys_root) {
  struct statfs fsinfo {};
  if (::statfs(folder.c_str(), &fsinfo) == 0 &&
      (fsinfo.f_type == TMPFS_MAGIC || fsinfo.f_type == RAMFS_MAGIC))
    return DiskKind::solid;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return DiskKind::unknown;
  // Numbers the kernel gives file systems without a block device of their own (btrfs, network
  // and FUSE file systems) have major 0.
  if (::major(st.st_dev) == 0) return DiskKind::unknown;
  std::error_code ec;
  fs::path disk =
      fs::canonical(sys_root / "dev" / "block" / fmt::format("{}:{}", ::major(st.st_dev), ::minor(st.st_dev)), ec);
  if (ec) return DiskKind::unknown;
  // A partition's record lies inside its disk's, which holds the queue.
  if (fs::exists(disk / "partition", ec)) disk = disk.parent_path();
  switch (first_char_of(disk / "queue" / "rotational")) {
    case '0': return DiskKind::solid;
    case '1': return is_virtual_disk(disk) ? DiskKind::solid : DiskKind::spinning;
    default: return DiskKind::unknown;
  }
}

unsigned hash_threads_for(const std::vector<fs::path>& folders, const fs::path& sys_root) {
  for (const fs::path& folder : folders) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) continue;
    if (disk_kind(folder, sys_root) != DiskKind::solid) return 1;
  }
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMostHashThreads);
}

}  // namespace orvex
