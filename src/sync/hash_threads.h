#pragma once
// How many files a sync's checks hash at once. Solid state and memory serve several files at
// once faster than one; a spinning disk serves them slower, seeking from one to the next, so
// a folder on one, or on a disk the system can't tell, is hashed one file at a time.

#include <filesystem>
#include <vector>

namespace orvex {

inline constexpr unsigned kMostHashThreads = 4;

enum class DiskKind { solid, spinning, unknown };

// The kind of disk `folder` lies on (links followed), from the block devices' records under
// `sys_root`. A virtual machine's disk is counted solid: the kernel calls every virtio and Xen
// disk spinning, since the host has no way to tell it what holds the disk.
DiskKind disk_kind(const std::filesystem::path& folder, const std::filesystem::path& sys_root = "/sys");

// kMostHashThreads, at most one a processor, when every given folder that exists lies on solid
// state; else 1.
unsigned hash_threads_for(const std::vector<std::filesystem::path>& folders,
                          const std::filesystem::path& sys_root = "/sys");

}  // namespace orvex
