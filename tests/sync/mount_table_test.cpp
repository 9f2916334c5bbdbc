// The mount table as the kernel writes it: each line read, and the mount that holds a folder.
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sync/mount_table.h"

namespace orvex {

void PrintTo(const MountEntry& e, std::ostream* out) {
  *out << e.major << ':' << e.minor << " at \"" << e.mount_point << "\", " << e.type << " from \"" << e.source << '"';
}

namespace {

MountEntry entry(uint32_t major, uint32_t minor, std::string at, std::string type, std::string source) {
  return MountEntry{major, minor, std::move(at), std::move(type), std::move(source)};
}

TEST(MountTable, ReadsEachLine) {
  const struct {
    const char* name;
    std::string line;
    std::optional<MountEntry> read;
  } cases[] = {
      {"a partition", "27 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro",
       entry(259, 2, "/", "ext4", "/dev/nvme0n1p2")},
      {"no optional field", "36 35 98:0 /mnt1 /mnt2 rw,noatime - ext3 /dev/root rw,errors=continue",
       entry(98, 0, "/mnt2", "ext3", "/dev/root")},
      {"several optional fields", "40 27 0:45 /@home /home rw shared:5 master:2 propagate_from:1 - btrfs /dev/sda3 rw",
       entry(0, 45, "/home", "btrfs", "/dev/sda3")},
      {"no options of the file system's own", "25 23 0:23 / /dev/shm rw - tmpfs tmpfs",
       entry(0, 23, "/dev/shm", "tmpfs", "tmpfs")},
      {"a space, a tab, a newline and a backslash in the mount point",
       R"(50 27 8:17 / /mnt/my\040games\011and\012more\134x rw - ext4 /dev/sdb1 rw)",
       entry(8, 17, "/mnt/my games\tand\nmore\\x", "ext4", "/dev/sdb1")},
      {"a space in the source", R"(51 27 0:46 / /data rw - btrfs /dev/disk/by-label/Game\040Disk rw)",
       entry(0, 46, "/data", "btrfs", "/dev/disk/by-label/Game Disk")},
      {"a space in the type", R"(52 27 0:47 / /s rw - fuse.my\040fs src rw)", entry(0, 47, "/s", "fuse.my fs", "src")},
      {"backslashes that begin no escape", R"(53 27 0:48 / /a\b\8\400\04 rw - nfs4 srv:/x\ rw)",
       entry(0, 48, R"(/a\b\8\400\04)", "nfs4", R"(srv:/x\)")},
      {"an empty source", "54 27 0:49 / /e rw - tmpfs  rw", entry(0, 49, "/e", "tmpfs", "")},
      {"an empty type", "54 27 0:49 / /e rw -  none rw", std::nullopt},
      {"a mount point named like the separator", "55 27 0:50 / /- rw - zfs tank/games rw",
       entry(0, 50, "/-", "zfs", "tank/games")},
      {"the largest device number", "56 27 4095:1048575 / /big rw - ext4 /dev/x rw",
       entry(4095, 1048575, "/big", "ext4", "/dev/x")},
      {"an empty line", "", std::nullopt},
      {"too few fields", "27 1 259:2 / /", std::nullopt},
      {"no separator", "27 1 259:2 / / rw shared:1 ext4 /dev/nvme0n1p2 rw", std::nullopt},
      {"no source after the type", "27 1 259:2 / / rw - ext4", std::nullopt},
      {"a device number without a minor", "27 1 259 / / rw - ext4 /dev/x rw", std::nullopt},
      {"an empty minor", "27 1 259: / / rw - ext4 /dev/x rw", std::nullopt},
      {"an empty major", "27 1 :2 / / rw - ext4 /dev/x rw", std::nullopt},
      {"letters for a device number", "27 1 a:b / / rw - ext4 /dev/x rw", std::nullopt},
      {"a device number of three parts", "27 1 8:2:1 / / rw - ext4 /dev/x rw", std::nullopt},
      {"a negative device number", "27 1 -8:2 / / rw - ext4 /dev/x rw", std::nullopt},
      {"a device number past 32 bits", "27 1 4294967296:0 / / rw - ext4 /dev/x rw", std::nullopt},
      {"a mount point that isn't absolute", "27 1 8:2 / mnt rw - ext4 /dev/x rw", std::nullopt},
      {"an empty mount point", "27 1 8:2 /  rw - ext4 /dev/x rw", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_mount_line(c.line), c.read);
  }
}

TEST(MountTable, TheMountHoldingAFolder) {
  const std::string table =
      "21 27 0:20 / /proc rw - proc proc rw\n"
      "27 1 259:2 / / rw shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "not a line of the table\n"
      "31 27 0:45 /@games /home/p/games rw - btrfs /dev/sda1 rw\n"
      "32 27 0:46 / /home/p/games2 rw - tmpfs tmpfs rw\n"
      "33 31 0:47 / /home/p/games/@cba/deep rw - tmpfs tmpfs rw\n"
      "25 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
      "30 23 0:27 / /dev/shm rw - ramfs ramfs rw\n"
      "40 27 8:17 / /mnt/my\\040games rw - ext4 /dev/sdb1 rw\n"
      "41 27 0:48 / /srv rw - nfs4 srv:/x rw";  // no newline at the end
  const struct {
    const char* name;
    const char* path;
    const char* mount_point;
    const char* type;
  } cases[] = {
      {"the deepest mount on the way", "/home/p/games/@cba/addons", "/home/p/games", "btrfs"},
      {"the mount point itself", "/home/p/games", "/home/p/games", "btrfs"},
      {"a mount further down", "/home/p/games/@cba/deep/x", "/home/p/games/@cba/deep", "tmpfs"},
      {"a mount point that only begins the same", "/home/p/games2/@a", "/home/p/games2", "tmpfs"},
      {"a folder named like a mount point's start", "/home/p/game", "/", "ext4"},
      {"the root", "/", "/", "ext4"},
      {"the last of two at one folder", "/dev/shm/x", "/dev/shm", "ramfs"},
      {"an escaped mount point", "/mnt/my games/@a", "/mnt/my games", "ext4"},
      {"the escape as written", "/mnt/my\\040games", "/", "ext4"},
      {"the last line", "/srv/mods", "/srv", "nfs4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(table);
    auto held = mount_holding(in, c.path);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->mount_point, c.mount_point);
    EXPECT_EQ(held->type, c.type);
  }
  // A table without the root may hold nothing on the way.
  std::istringstream no_root("31 27 0:45 / /home rw - btrfs /dev/sda1 rw\n");
  EXPECT_FALSE(mount_holding(no_root, "/srv/mods"));
  std::istringstream empty("");
  EXPECT_FALSE(mount_holding(empty, "/"));
}

}  // namespace
}  // namespace orvex
