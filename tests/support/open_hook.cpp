#include "support/open_hook.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <mutex>
#include <string_view>
#include <utility>

namespace orvex::testing {
namespace {

std::mutex lock;
std::string armed_name;
std::function<void()> armed_action;
bool ran = false;

}  // namespace

void on_opening(std::string name, std::function<void()> action) {
  std::lock_guard guard(lock);
  armed_name = std::move(name);
  armed_action = std::move(action);
  ran = false;
}

bool opening_action_ran() {
  std::lock_guard guard(lock);
  return ran;
}

}  // namespace orvex::testing

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  using namespace orvex::testing;
  static auto real = reinterpret_cast<int (*)(int, const char*, int, ...)>(::dlsym(RTLD_NEXT, "openat"));
  unsigned mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, unsigned);
    va_end(args);
  }
  std::function<void()> action;
  {
    std::lock_guard guard(lock);
    if (armed_action && std::string_view(path).ends_with(armed_name)) {
      action = std::exchange(armed_action, nullptr);
      ran = true;
    }
  }
  if (action) action();
  return real(dirfd, path, flags, mode);
}
