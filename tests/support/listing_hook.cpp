#include "support/listing_hook.h"

#include <dirent.h>
#include <dlfcn.h>

#include <string_view>

#include "support/armed_action.h"

namespace orvex::testing {
namespace {

ArmedAction armed;

}  // namespace

void on_listing_entry(std::string name, std::function<void()> action) {
  armed.arm(std::move(name), std::move(action));
}

bool listing_action_ran() { return armed.ran(); }

}  // namespace orvex::testing

extern "C" dirent* readdir(DIR* dir) {
  static auto real = reinterpret_cast<dirent* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir"));
  dirent* entry = real(dir);
  if (entry) orvex::testing::armed.run_if([&](std::string_view name) { return name == entry->d_name; });
  return entry;
}
