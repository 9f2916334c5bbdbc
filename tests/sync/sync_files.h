#pragma once
// Mod folders for the sync tests: a fresh temporary folder, files with chosen modification
// times, and digests computed independently of the code under test.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/descriptor_limit.h"
#include "support/fake_panel.h"
#include "support/scratch_dir.h"

namespace orvex::testing {

namespace fs = std::filesystem;

using SyncDir = ScratchDir;

// `depth` folders named `segment`, one inside the other below `top`, each made from the one
// above, so the chain may be deeper than any path can name; `bytes` go into `file` at the bottom
// when a file is named. Gives the file's (or the last folder's) path relative to `top`.
inline std::string make_deep_tree(const fs::path& top, int depth, const std::string& segment,
                                  const std::string& file = "", std::string_view bytes = "") {
  fs::create_directories(top);
  int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(dir, 0);
  std::string relative;
  for (int k = 0; k < depth; ++k) {
    EXPECT_EQ(::mkdirat(dir, segment.c_str(), 0755), 0);
    int sub = ::openat(dir, segment.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(sub, 0);
    ::close(dir);
    dir = sub;
    relative += (k ? "/" : "") + segment;
  }
  if (!file.empty()) {
    int fd = ::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    relative += "/" + file;
  }
  ::close(dir);
  return relative;
}

inline std::string get_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the modification time to `ms` milliseconds since 1970.
inline void set_mtime_ms(const fs::path& p, uint64_t ms) {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000 + 123'456;  // sub-millisecond part is dropped
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The modification time of a file (links followed) in whole milliseconds since 1970.
inline uint64_t mtime_ms_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

inline std::string sha256_hex(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string raw = sha256(bytes), out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace orvex::testing
