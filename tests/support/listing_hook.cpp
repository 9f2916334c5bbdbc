#include "support/listing_hook.h"

#include <dirent.h>
#include <dlfcn.h>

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

void on_listing_entry(std::string name, std::function<void()> action) {
  std::lock_guard guard(lock);
  armed_name = std::move(name);
  armed_action = std::move(action);
  ran = false;
}

bool listing_action_ran() {
  std::lock_guard guard(lock);
  return ran;
}

}  // namespace orvex::testing

extern "C" dirent* readdir(DIR* dir) {
  using namespace orvex::testing;
  static auto real = reinterpret_cast<dirent* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir"));
  dirent* entry = real(dir);
  if (!entry) return entry;
  std::function<void()> action;
  {
    std::lock_guard guard(lock);
    if (armed_action && std::string_view(entry->d_name) == armed_name) {
      action = std::exchange(armed_action, nullptr);
      ran = true;
    }
  }
  if (action) action();
  return entry;
}
