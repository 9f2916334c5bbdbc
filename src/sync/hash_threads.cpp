#include "sync/hash_threads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "sync/mount_table.h"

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

// The record of the block device a mount's source names, for a file system without a device
// number of its own. A FUSE source is whatever text its program chose, and a network source
// names no device.
std::optional<fs::path> source_device(const MountEntry& mount, const DiskRecords& records) {
  if (mount.type.starts_with("fuse") || !mount.source.starts_with("/dev/")) return std::nullopt;
  const fs::path below = fs::path(mount.source.substr(5)).relative_path();
  // Links such as /dev/mapper/… and /dev/disk/by-uuid/… lead to the node the kernel named; a
  // sandbox that shows no node still has the name.
  std::error_code ec;
  const fs::path node = fs::canonical(records.dev / below, ec);
  const std::string name = ec ? below.native() : node.filename().native();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  return records.sys / "class" / "block" / name;
}

DiskKind device_kind(const fs::path& record) {
  std::error_code ec;
  fs::path disk = fs::canonical(record, ec);
  if (ec) return DiskKind::unknown;
  // A partition's record lies inside its disk's, which holds the queue.
  if (fs::exists(disk / "partition", ec)) disk = disk.parent_path();
  switch (first_char_of(disk / "queue" / "rotational")) {
    case '0': return DiskKind::solid;
    case '1': return is_virtual_disk(disk) ? DiskKind::solid : DiskKind::spinning;
    default: return DiskKind::unknown;
  }
}

std::vector<MountEntry> mounts_of(const DiskRecords& records) {
  std::ifstream table(records.mount_table);
  return read_mount_table(table);
}

DiskKind kind_among(const fs::path& folder, const std::vector<MountEntry>& mounts, const DiskRecords& records) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return DiskKind::unknown;
  std::optional<MountEntry> mount = mount_holding(mounts, real.native());
  if (!mount) return DiskKind::unknown;
  // Memory seeks nowhere, so several files at once come as fast as one. What is swapped out
  // comes back from the swap device, which a mod folder kept in memory for speed rarely is.
  if (mount->type == "tmpfs" || mount->type == "ramfs") return DiskKind::solid;
  if (mount->major != 0) return device_kind(records.sys / "dev" / "block" / fmt::format("{}:{}", mount->major, mount->minor));
  if (auto device = source_device(*mount, records)) return device_kind(*device);
  return DiskKind::unknown;
}

}  // namespace

DiskKind disk_kind(const fs::path& folder, const DiskRecords& records) {
  return kind_among(folder, mounts_of(records), records);
}

unsigned hash_threads_for(const std::vector<fs::path>& folders, const DiskRecords& records) {
  // The table is read once for all of them: a run's folders are its mods and their linked ones.
  std::optional<std::vector<MountEntry>> mounts;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) continue;
    if (!mounts) mounts = mounts_of(records);
    if (kind_among(folder, *mounts, records) != DiskKind::solid) return 1;
  }
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMostHashThreads);
}

}  // namespace orvex
