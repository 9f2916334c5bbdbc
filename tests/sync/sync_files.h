#pragma once
// Mod folders for the sync tests: a fresh temporary folder, files with chosen modification
// times, and digests computed independently of the code under test.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/fake_panel.h"

namespace orvex::testing {

namespace fs = std::filesystem;

class SyncDir {
 public:
  SyncDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvex-sync-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
  }
  ~SyncDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void put_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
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
