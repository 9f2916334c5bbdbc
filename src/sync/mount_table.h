#pragma once
// The system's mount table as /proc/self/mountinfo gives it: which mount holds a folder, of
// what type, from what source and with what device number.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

struct MountEntry {
  uint32_t major = 0, minor = 0;  // 0 for a file system without a block device of its own
  std::string mount_point;        // absolute
  std::string type;               // "ext4", "btrfs", "fuse.sshfs"…
  std::string source;             // "/dev/nvme0n1p2", "server:/export", "none"…

  bool operator==(const MountEntry&) const = default;
};

// One line of the table, its escapes ("\040" for a space) read back; none when the line isn't
// one (no "-" before the type, a field missing, a device number that isn't one, a mount point
// that isn't absolute).
std::optional<MountEntry> parse_mount_line(std::string_view line);

// Every mount of the table in its order; lines that aren't mounts are passed over.
std::vector<MountEntry> read_mount_table(std::istream& table);

// The mount that holds `path` (absolute, links resolved): of the mounts at a folder on its way,
// the one at the deepest, and of several mounted at the same folder the last, which hides the
// ones before it.
std::optional<MountEntry> mount_holding(const std::vector<MountEntry>& mounts, std::string_view path);
std::optional<MountEntry> mount_holding(std::istream& table, std::string_view path);

}  // namespace orvex
