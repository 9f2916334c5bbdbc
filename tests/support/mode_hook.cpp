#include "support/mode_hook.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "support/armed_action.h"

namespace orvex::testing {
namespace {

ArmedAction before_change;
ArmedAction after_change;

}  // namespace

void around_mode_change(std::string name, std::function<void()> before, std::function<void()> after) {
  after_change.arm(name, std::move(after));
  before_change.arm(std::move(name), std::move(before));
}

bool mode_change_actions_ran() { return before_change.ran() && after_change.ran(); }

}  // namespace orvex::testing

extern "C" int fchmodat(int dirfd, const char* path, mode_t mode, int flags) noexcept {
  static auto real = reinterpret_cast<int (*)(int, const char*, mode_t, int)>(::dlsym(RTLD_NEXT, "fchmodat"));
  auto meets = [&](std::string_view name) { return std::string_view(path).ends_with(name); };
  orvex::testing::before_change.run_if(meets);
  int result = real(dirfd, path, mode, flags);
  // The action's own calls must not change what the caller reads of this one.
  int error = errno;
  orvex::testing::after_change.run_if(meets);
  errno = error;
  return result;
}
