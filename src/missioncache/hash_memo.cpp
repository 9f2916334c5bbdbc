#include "missioncache/hash_memo.h"

namespace orvex::missions {

std::optional<FileTime> file_time(const struct stat& st) {
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

std::optional<std::string> MissionHashMemo::lookup(const std::filesystem::path& path, uint64_t size,
                                                   const std::optional<FileTime>& time) const {
  // Without a time, a rewrite of the same length could not be told apart.
  if (!time) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path.string());
  if (it == entries_.end() || it->second.size != size || !it->second.time || *it->second.time != *time)
    return std::nullopt;
  return it->second.sha256;
}

void MissionHashMemo::store(const std::filesystem::path& path, uint64_t size, const std::optional<FileTime>& time,
                            std::string sha256) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kCapacity) entries_.clear();
  entries_[path.string()] = Entry{size, time, std::move(sha256)};
}

size_t MissionHashMemo::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

MissionHashMemo& mission_hash_memo() {
  static MissionHashMemo memo;
  return memo;
}

void store_mission_hash(const std::filesystem::path& path, const struct stat& st, std::string sha256) {
  mission_hash_memo().store(path, static_cast<uint64_t>(st.st_size), file_time(st), std::move(sha256));
}

}  // namespace orvex::missions
