#include "base/thread.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <typeinfo>

namespace orvex {
namespace {
std::atomic<CrashHandler> g_handler{nullptr};
}

CrashHandler set_crash_handler(CrashHandler handler) { return g_handler.exchange(handler); }

void report_crash(const std::string& description) {
  if (auto h = g_handler.load()) {
    h(description);
  } else {
    std::fprintf(stderr, "the launcher crashed: %s\n", description.c_str());
  }
}

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool run_guarded(const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (...) {
    report_crash(describe_current_exception());
    return false;
  }
}

void spawn_detached(std::function<void()> body) {
  std::thread([body = std::move(body)] { run_guarded(body); }).detach();
}

}  // namespace orvex
