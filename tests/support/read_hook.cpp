#include "support/read_hook.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace orvex::testing {
namespace {

std::atomic<bool> watching{false};  // every read of the program passes here: the idle path is one load
std::mutex watch_lock;
dev_t watched_dev = 0;
ino_t watched_ino = 0;
std::function<void(std::size_t)> observer;

void note_read(int fd, std::size_t bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  std::function<void(std::size_t)> seen;
  {
    std::lock_guard guard(watch_lock);
    if (!watching || st.st_dev != watched_dev || st.st_ino != watched_ino) return;
    seen = observer;
  }
  // Outside the lock: the observer may read files itself.
  if (seen) seen(bytes);
}

}  // namespace

bool watch_reads(const std::filesystem::path& path, std::function<void(std::size_t)> seen) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::lock_guard guard(watch_lock);
  watched_dev = st.st_dev;
  watched_ino = st.st_ino;
  observer = std::move(seen);
  watching = true;
  return true;
}

void stop_watching_reads() {
  std::lock_guard guard(watch_lock);
  watching = false;
  observer = nullptr;
}

}  // namespace orvex::testing

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static auto real = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(::dlsym(RTLD_NEXT, "read"));
  ssize_t n = real(fd, buffer, count);
  if (n > 0 && orvex::testing::watching.load(std::memory_order_relaxed)) {
    const int saved = errno;
    orvex::testing::note_read(fd, static_cast<std::size_t>(n));
    errno = saved;
  }
  return n;
}
