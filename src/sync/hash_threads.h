#pragma once
// How many files a sync's checks hash at once. Solid state and memory serve several files at
// once faster than one; a spinning disk serves them slower, seeking from one to the next, so
// a folder on one, or on a disk the system can't tell, is hashed one file at a time. A virtual
// machine's disk counts as solid: the kernel calls every virtio and Xen disk spinning, since
// the host has no way to tell it what holds the disk.

#include <filesystem>
#include <vector>

namespace orvex {

inline constexpr unsigned kMostHashThreads = 4;

enum class DiskKind { solid, spinning, unknown };

// Where the system tells what holds a folder: its mount table, the block devices' records and
// their nodes.
struct DiskRecords {
  std::filesystem::path mount_table = "/proc/self/mountinfo";
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
};

// The kind of disk `folder` lies on (links followed), told by the mount that holds it: solid in
// memory (tmpfs, ramfs); else the kind of its block device, by the mount's device number or, for
// a file system without one of its own (btrfs), the device its source names. Network and FUSE
// file systems, and any whose source is no block device (ZFS, overlay), are unknown.
DiskKind disk_kind(const std::filesystem::path& folder, const DiskRecords& records = {});

// kMostHashThreads, at most one a processor, when every given folder that exists lies on solid
// state (a virtual machine's disk included) or in memory; else 1.
unsigned hash_threads_for(const std::vector<std::filesystem::path>& folders, const DiskRecords& records = {});

}  // namespace orvex
