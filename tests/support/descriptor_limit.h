#pragma once
// A lowered descriptor limit for this process while a test runs, and folder trees deeper than
// it: what a walk holding a descriptor per folder level can't get through.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace orvex::testing {

// Allows `spare` descriptors more than are open now, until it goes out of scope. The limit
// bounds the numbers of new descriptors, so it is set where `spare` free numbers lie below it;
// one inherited high up stays open but leaves no room.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    std::set<int> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.' && std::stoi(e->d_name) != ::dirfd(dir)) open.insert(std::stoi(e->d_name));
      ::closedir(dir);
    }
    int limit = 0;
    for (int free = 0; free < spare; ++limit)
      if (!open.contains(limit)) ++free;
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    limit_ = limit;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  int limit() const { return limit_; }

 private:
  rlimit saved_{};
  int limit_ = 0;
};

// `top` holding a chain of `depth` folders "d" with the file "f" at its bottom; with `branches`,
// every folder of the chain also holds a folder "b" with a file "f" in it.
inline void make_deep_tree(const std::filesystem::path& top, int depth, bool branches = false) {
  std::filesystem::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto put_file = [](int dir) {
    int f = ::openat(dir, "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, "x", 1), 1);
    ::close(f);
  };
  for (int i = 0; i < depth; ++i) {
    if (branches) {
      ASSERT_EQ(::mkdirat(fd, "b", 0755), 0);
      int b = ::openat(fd, "b", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(b, 0);
      put_file(b);
      ::close(b);
    }
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
  }
  put_file(fd);
  ::close(fd);
}

// The folders of the chain that make_deep_tree made below `top`, counted down to its bottom.
inline int deep_tree_depth(const std::filesystem::path& top) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int depth = 0;
  for (int next; (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0; ++depth) {
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  return depth;
}

}  // namespace orvex::testing
