#pragma once
// Counts the opens of one file by anyone, through the kernel's file events.

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace orvex::testing {

class OpenCounter {
 public:
  explicit OpenCounter(const std::filesystem::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // With the closes in between, two opens in a row are never merged into one event.
    EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE), 0) << file;
  }
  ~OpenCounter() { ::close(fd_); }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // Opens since the watch began.
  int opens() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ++opens_;
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

}  // namespace orvex::testing
