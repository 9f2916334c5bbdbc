#pragma once
// Digests of cache files already hashed, so an unchanged file is not read again.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvex::missions {

struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// The modification time of a stat result.
std::optional<FileTime> file_time(const struct stat& st);

class MissionHashMemo {
 public:
  static constexpr size_t kCapacity = 256;

  // The digest stored for the path, when its size matches and both times are known and equal.
  std::optional<std::string> lookup(const std::filesystem::path& path, uint64_t size,
                                    const std::optional<FileTime>& time) const;
  // A full memo is emptied before the entry goes in.
  void store(const std::filesystem::path& path, uint64_t size, const std::optional<FileTime>& time,
             std::string sha256);
  size_t size() const;

 private:
  struct Entry {
    uint64_t size = 0;
    std::optional<FileTime> time;
    std::string sha256;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The process's memo; it lives as long as the process and is never saved.
MissionHashMemo& mission_hash_memo();

void store_mission_hash(const std::filesystem::path& path, const struct stat& st, std::string sha256);

}  // namespace orvex::missions
