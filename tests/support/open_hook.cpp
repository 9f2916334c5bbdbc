#include "support/open_hook.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <string_view>

#include "support/armed_action.h"

namespace orvex::testing {
namespace {

ArmedAction armed;

}  // namespace

void on_opening(std::string name, std::function<void()> action) { armed.arm(std::move(name), std::move(action)); }

bool opening_action_ran() { return armed.ran(); }

}  // namespace orvex::testing

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  static auto real = reinterpret_cast<int (*)(int, const char*, int, ...)>(::dlsym(RTLD_NEXT, "openat"));
  unsigned mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, unsigned);
    va_end(args);
  }
  orvex::testing::armed.run_if([&](std::string_view name) { return std::string_view(path).ends_with(name); });
  return real(dirfd, path, flags, mode);
}
