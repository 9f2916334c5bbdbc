#include "support/listing_hook.h"

#include <dirent.h>
#include <dlfcn.h>

#include <mutex>
#include <string_view>
#include <utility>

#include "support/armed_action.h"

namespace orvex::testing {
namespace {

ArmedAction armed;

std::mutex counted_lock;
size_t calls_made = 0;           // guarded by counted_lock
size_t run_at = 0;               // guarded by counted_lock
std::function<void()> at_count;  // guarded by counted_lock

void count_call() {
  std::function<void()> action;
  {
    std::lock_guard guard(counted_lock);
    if (++calls_made == run_at) action = std::exchange(at_count, nullptr);
  }
  if (action) action();
}

}  // namespace

void after_listing_calls(size_t calls, std::function<void()> action) {
  std::lock_guard guard(counted_lock);
  run_at = calls_made + calls;
  at_count = std::move(action);
}

size_t listing_calls() {
  std::lock_guard guard(counted_lock);
  return calls_made;
}

void on_listing_entry(std::string name, std::function<void()> action) {
  armed.arm(std::move(name), std::move(action));
}

bool listing_action_ran() { return armed.ran(); }

}  // namespace orvex::testing

extern "C" dirent* readdir(DIR* dir) {
  static auto real = reinterpret_cast<dirent* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir"));
  dirent* entry = real(dir);
  orvex::testing::count_call();
  if (entry) orvex::testing::armed.run_if([&](std::string_view name) { return name == entry->d_name; });
  return entry;
}
