// How many files the checks hash at once, by the disk the mod folders lie on, read from a
// stand-in for the system's block device records.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sync/hash_threads.h"
#include "sync_files.h"

namespace orvex {
namespace {

using testing::put_file;
using testing::SyncDir;
namespace fs = std::filesystem;

// The records of the disk holding `folder` under `sys`: its queue's rotational flag, its driver,
// and whether the folder lies on a partition of it.
void describe_disk(const fs::path& sys, const fs::path& folder, const char* rotational, const char* driver,
                   bool partition) {
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  const fs::path disk = sys / "devices/pci0000:00/host0/block/sdz";
  fs::create_directories(disk / "queue");
  if (rotational) put_file(disk / "queue/rotational", rotational);
  if (driver) {
    fs::create_directories(sys / "bus/drivers" / driver);
    fs::create_directories(disk / "host");
    fs::create_directory_symlink(sys / "bus/drivers" / driver, disk / "host/driver");
    fs::create_directory_symlink("host", disk / "device");
  }
  fs::path record = disk;
  if (partition) {
    record = disk / "sdz2";
    put_file(record / "partition", "2\n");
  }
  fs::create_directories(sys / "dev/block");
  fs::create_directory_symlink(record, sys / "dev/block" / fmt::format("{}:{}", ::major(st.st_dev), ::minor(st.st_dev)));
}

TEST(HashThreads, OneFileAtATimeUnlessTheDiskIsKnownSolid) {
  const unsigned several = std::clamp(std::thread::hardware_concurrency(), 1u, kMostHashThreads);
  const struct {
    const char* name;
    const char* rotational;  // none: no flag recorded
    const char* driver;
    bool partition;
    bool recorded;
    DiskKind kind;
  } cases[] = {
      {"a solid state disk", "0\n", "ahci", false, true, DiskKind::solid},
      {"a partition of a solid state disk", "0\n", "nvme", true, true, DiskKind::solid},
      {"a spinning disk", "1\n", "sd", false, true, DiskKind::spinning},
      {"a partition of a spinning disk", "1\n", "sd", true, true, DiskKind::spinning},
      {"a virtual machine's disk", "1\n", "virtio_blk", true, true, DiskKind::solid},
      {"a Xen guest's disk", "1\n", "vbd", false, true, DiskKind::solid},
      {"a disk without a rotational flag", nullptr, "sd", false, true, DiskKind::unknown},
      {"a flag that isn't one", "spinning\n", "sd", false, true, DiskKind::unknown},
      {"a device without records", "0\n", "sd", false, false, DiskKind::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncDir dir;
    const fs::path mods = dir / "mods", sys = dir / "sys";
    fs::create_directories(mods / "@a");
    if (c.recorded) describe_disk(sys, mods, c.rotational, c.driver, c.partition);
    EXPECT_EQ(disk_kind(mods, sys), c.kind);
    EXPECT_EQ(disk_kind(mods / "@a", sys), c.kind);
    // A folder that doesn't exist holds no file to hash.
    EXPECT_EQ(hash_threads_for({mods, mods / "@a", mods / "@gone"}, sys), c.kind == DiskKind::solid ? several : 1u);
  }
}

// The system's own records of the disk holding a folder: each a page long whatever it holds.
TEST(HashThreads, TheSystemsOwnRecordsAreRead) {
  SyncDir dir;
  struct stat st {};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  std::error_code ec;
  fs::path disk = fs::canonical(fmt::format("/sys/dev/block/{}:{}", ::major(st.st_dev), ::minor(st.st_dev)), ec);
  if (ec) GTEST_SKIP() << "the scratch folder's file system has no block device of its own";
  if (fs::exists(disk / "partition")) disk = disk.parent_path();
  std::ifstream flag(disk / "queue/rotational");
  char rotational = '?';
  flag >> rotational;
  ASSERT_TRUE(rotational == '0' || rotational == '1') << disk;
  const std::string driver = fs::canonical(disk / "device/driver", ec).filename().native();
  const bool solid = rotational == '0' || driver == "virtio_blk" || driver == "vbd";
  EXPECT_EQ(disk_kind(dir.path()), solid ? DiskKind::solid : DiskKind::spinning) << disk << " " << driver;
}

// A file system in memory is solid whatever the records say; one without a block device of its
// own can't be told, so it is read one file at a time, whatever the other folders lie on.
TEST(HashThreads, MemoryIsSolidAndAFileSystemWithoutADeviceIsNotKnown) {
  SyncDir dir;
  const fs::path mods = dir / "mods", sys = dir / "sys";
  fs::create_directories(mods);
  describe_disk(sys, mods, "0\n", "nvme", false);
  const unsigned several = std::clamp(std::thread::hardware_concurrency(), 1u, kMostHashThreads);
  EXPECT_EQ(hash_threads_for({mods}, sys), several);
  EXPECT_EQ(disk_kind("/proc", sys), DiskKind::unknown);
  EXPECT_EQ(hash_threads_for({mods, "/proc"}, sys), 1u);
  if (fs::is_directory("/dev/shm")) {
    EXPECT_EQ(disk_kind("/dev/shm", sys), DiskKind::solid);
    EXPECT_EQ(hash_threads_for({mods, "/dev/shm"}, sys), several);
  }
}

}  // namespace
}  // namespace orvex
