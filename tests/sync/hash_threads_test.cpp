// How many files the checks hash at once, by the disk the mod folders lie on, read from a
// stand-in for the system's mount table and block device records.
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "disk_records.h"
#include "sync/hash_threads.h"
#include "sync_files.h"

namespace orvex {
namespace {

using testing::put_file;
using testing::StandInDisks;
using testing::SyncDir;
namespace fs = std::filesystem;

TEST(HashThreads, OneFileAtATimeUnlessTheDiskIsKnownSolid) {
  const unsigned several = std::clamp(std::thread::hardware_concurrency(), 1u, kMostHashThreads);
  const struct {
    const char* name;
    const char* rotational;  // of disk sdz; none: no flag recorded
    const char* driver;
    // The mount that holds the mods folder; no type: none but the root's, on an unrecorded disk.
    const char* number;
    const char* type;
    const char* source;
    DiskKind kind;
  } cases[] = {
      {"a solid state disk", "0\n", "ahci", "8:0", "ext4", "/dev/sdz", DiskKind::solid},
      {"a partition of a solid state disk", "0\n", "nvme", "8:2", "ext4", "/dev/sdz2", DiskKind::solid},
      {"a spinning disk", "1\n", "sd", "8:0", "ext4", "/dev/sdz", DiskKind::spinning},
      {"a partition of a spinning disk", "1\n", "sd", "8:2", "xfs", "/dev/sdz2", DiskKind::spinning},
      {"a virtual machine's disk", "1\n", "virtio_blk", "8:2", "ext4", "/dev/sdz2", DiskKind::solid},
      {"a Xen guest's disk", "1\n", "vbd", "8:0", "ext4", "/dev/sdz", DiskKind::solid},
      {"a disk without a rotational flag", nullptr, "sd", "8:0", "ext4", "/dev/sdz", DiskKind::unknown},
      {"a flag that isn't one", "spinning\n", "sd", "8:0", "ext4", "/dev/sdz", DiskKind::unknown},
      {"a device without records", "0\n", "sd", "8:5", "ext4", "/dev/sdz5", DiskKind::unknown},
      {"no mount but the root's", "0\n", "nvme", nullptr, nullptr, nullptr, DiskKind::unknown},
      // Memory seeks nowhere, whatever disk lies below.
      {"a tmpfs", "1\n", "sd", "0:23", "tmpfs", "tmpfs", DiskKind::solid},
      {"a ramfs", "1\n", "sd", "0:30", "ramfs", "none", DiskKind::solid},
      // No device number of its own: the device its source names.
      {"btrfs on a solid state partition", "0\n", "nvme", "0:45", "btrfs", "/dev/sdz2", DiskKind::solid},
      {"btrfs on a spinning partition", "1\n", "sd", "0:45", "btrfs", "/dev/sdz2", DiskKind::spinning},
      {"btrfs in a virtual machine", "1\n", "virtio_blk", "0:45", "btrfs", "/dev/sdz2", DiskKind::solid},
      {"btrfs named by its uuid", "0\n", "nvme", "0:45", "btrfs", "/dev/disk/by-uuid/0d5e-games", DiskKind::solid},
      {"btrfs named by a mapped name", "1\n", "sd", "0:45", "btrfs", "/dev/mapper/games", DiskKind::spinning},
      {"btrfs on a disk whose node isn't shown", "0\n", "nvme", "0:45", "btrfs", "/dev/sdz", DiskKind::solid},
      {"btrfs on a device without records", "0\n", "nvme", "0:45", "btrfs", "/dev/sdq1", DiskKind::unknown},
      {"a source climbing out of the nodes", "0\n", "nvme", "0:45", "btrfs", "/dev/../sdz2", DiskKind::unknown},
      {"ZFS", "0\n", "nvme", "0:50", "zfs", "tank/games", DiskKind::unknown},
      {"overlay", "0\n", "nvme", "0:51", "overlay", "overlay", DiskKind::unknown},
      {"NFS", "0\n", "nvme", "0:52", "nfs4", "server:/export/games", DiskKind::unknown},
      {"SMB", "0\n", "nvme", "0:53", "cifs", "//server/games", DiskKind::unknown},
      {"FUSE naming a solid state partition", "0\n", "nvme", "0:54", "fuse.sshfs", "/dev/sdz2", DiskKind::unknown},
  };
  // The stand-in decides wherever the folder lies: on the temporary folder's file system, and in
  // memory.
  std::vector<fs::path> places{fs::temp_directory_path()};
  if (::access("/dev/shm", W_OK | X_OK) == 0) places.push_back("/dev/shm");
  for (const fs::path& place : places) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, the folder in {}", c.name, place.native()));
      SyncDir dir(place);
      // Written escaped in the table.
      const fs::path mods = dir / "my mods";
      fs::create_directories(mods / "@a");
      StandInDisks disks(dir / "records");
      disks.disk(c.rotational, c.driver);
      disks.mount("/", "8:16", "ext4", "/dev/sdb");
      if (c.type) disks.mount(mods, c.number, c.type, c.source);
      EXPECT_EQ(disk_kind(mods, disks.records()), c.kind);
      EXPECT_EQ(disk_kind(mods / "@a", disks.records()), c.kind);
      // A folder that doesn't exist holds no file to hash.
      EXPECT_EQ(hash_threads_for({mods, mods / "@a", mods / "@gone"}, disks.records()),
                c.kind == DiskKind::solid ? several : 1u);
    }
  }
}

// Every folder whose files are hashed must lie on solid state: one elsewhere, or one the
// records can't place, holds the whole run to one file at a time.
TEST(HashThreads, EveryFolderHashedMustLieOnSolidState) {
  const unsigned several = std::clamp(std::thread::hardware_concurrency(), 1u, kMostHashThreads);
  const struct {
    const char* name;
    const char* type;  // of the linked folder's mount; none: the table can't be read
    const char* source;
    unsigned threads;
  } cases[] = {{"a linked folder in memory", "tmpfs", "tmpfs", several},
               {"a linked folder on the same disk", "btrfs", "/dev/sdz2", several},
               {"a linked folder on a network share", "nfs", "server:/games", 1},
               {"a linked folder from a FUSE program", "fuse.rclone", "remote:", 1},
               {"no mount table", nullptr, nullptr, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncDir dir;
    const fs::path mods = dir / "mods", linked = dir / "linked";
    fs::create_directories(mods);
    fs::create_directories(linked);
    StandInDisks disks(dir / "records");
    disks.disk("0\n", "nvme");
    if (c.type) {
      disks.mount("/", "8:2", "ext4", "/dev/sdz2");
      disks.mount(linked, "0:60", c.type, c.source);
    }
    EXPECT_EQ(hash_threads_for({mods}, disks.records()), c.type ? several : 1u);
    EXPECT_EQ(hash_threads_for({mods, linked}, disks.records()), c.threads);
    EXPECT_EQ(hash_threads_for({linked, mods}, disks.records()), c.threads);
  }
}

// The system's own records of the folder the tests work in, read where it lies.
TEST(HashThreads, TheSystemsOwnRecordsAreRead) {
  SyncDir dir;
  struct statfs fsinfo {};
  ASSERT_EQ(::statfs(dir.path().c_str(), &fsinfo), 0);
  if (fsinfo.f_type == TMPFS_MAGIC || fsinfo.f_type == RAMFS_MAGIC) {
    EXPECT_EQ(disk_kind(dir.path()), DiskKind::solid);
    return;
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  std::error_code ec;
  fs::path disk = fs::canonical(fmt::format("/sys/dev/block/{}:{}", ::major(st.st_dev), ::minor(st.st_dev)), ec);
  if (ec) GTEST_SKIP() << "the scratch folder's file system has no block device number of its own";
  if (fs::exists(disk / "partition")) disk = disk.parent_path();
  std::ifstream flag(disk / "queue/rotational");
  char rotational = '?';
  flag >> rotational;
  ASSERT_TRUE(rotational == '0' || rotational == '1') << disk;
  const std::string driver = fs::canonical(disk / "device/driver", ec).filename().native();
  const bool solid = rotational == '0' || driver == "virtio_blk" || driver == "vbd";
  EXPECT_EQ(disk_kind(dir.path()), solid ? DiskKind::solid : DiskKind::spinning) << disk << " " << driver;
}

}  // namespace
}  // namespace orvex
