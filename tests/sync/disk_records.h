#pragma once
// A stand-in for the system's records of what holds a folder (its mount table, the block
// devices' records and their nodes), all in one folder of the test's own: the test sees the
// disk it describes wherever its scratch folder lies, in memory or on any file system.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/mount_table_text.h"
#include "support/scratch_dir.h"
#include "sync/hash_threads.h"

namespace orvex::testing {

class StandInDisks {
 public:
  explicit StandInDisks(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_ / "sys");
    std::filesystem::create_directories(root_ / "dev");
  }

  DiskRecords records() const { return {root_ / "mountinfo", root_ / "sys", root_ / "dev"}; }

  // A line of the mount table for a mount of `type` at `at` (links resolved), device number
  // `number` ("8:2", "0:45"), from `source`.
  void mount(const std::filesystem::path& at, std::string_view number, std::string_view type,
             std::string_view source) {
    const int id = ++mounts_;
    std::ofstream table(root_ / "mountinfo", std::ios::app);
    table << id << " 1 " << number << " / " << mount_table_escaped(std::filesystem::canonical(at).native())
          << " rw,relatime shared:" << id << " - " << mount_table_escaped(type) << ' '
          << mount_table_escaped(source) << " rw\n";
  }

  // The records of disk "sdz" (number 8:0) and its partition "sdz2" (8:2): the queue's rotational
  // flag (none: not recorded) and the disk's driver; each is found by its number and by its name.
  // Only the partition has a node, reached by links as udev makes them too.
  void disk(const char* rotational, std::string_view driver) {
    namespace fs = std::filesystem;
    const fs::path sys = root_ / "sys", disk = sys / "devices/pci0000:00/host0/block/sdz";
    fs::create_directories(disk / "queue");
    if (rotational) put_file(disk / "queue/rotational", rotational);
    fs::create_directories(sys / "bus/drivers" / driver);
    fs::create_directories(disk / "host");
    fs::create_directory_symlink(sys / "bus/drivers" / driver, disk / "host/driver");
    fs::create_directory_symlink("host", disk / "device");
    put_file(disk / "sdz2/partition", "2\n");
    fs::create_directories(sys / "dev/block");
    fs::create_directories(sys / "class/block");
    for (const auto& [name, number] : {std::pair{"sdz", "8:0"}, {"sdz2", "8:2"}}) {
      const fs::path record = name == std::string_view("sdz") ? disk : disk / name;
      fs::create_directory_symlink(record, sys / "dev/block" / number);
      fs::create_directory_symlink(record, sys / "class/block" / name);
    }
    put_file(root_ / "dev/sdz2", "");
    fs::create_directories(root_ / "dev/disk/by-uuid");
    fs::create_symlink("../../sdz2", root_ / "dev/disk/by-uuid/0d5e-games");
    fs::create_directories(root_ / "dev/mapper");
    fs::create_symlink("../sdz2", root_ / "dev/mapper/games");
  }

 private:
  std::filesystem::path root_;
  int mounts_ = 20;
};

}  // namespace orvex::testing
