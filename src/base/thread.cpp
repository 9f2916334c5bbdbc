#include "base/thread.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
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

namespace {

// The demangled name of the exception in flight's type.
std::string current_exception_type() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "unknown exception";
  int status = 0;
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type->name();
  std::free(name);
  return out;
}

}  // namespace

std::string describe_current_exception(std::string_view where) {
  std::string out(where);
  if (!out.empty()) out += ": ";
  out += current_exception_type();
  try {
    throw;
  } catch (const std::exception& e) {
    std::string_view message = e.what();
    if (!message.empty()) {
      out += '\n';
      out += message;
    }
  } catch (...) {
  }
  return out;
}

bool run_guarded(const std::function<void()>& body, std::string_view where) {
  try {
    body();
    return true;
  } catch (...) {
    report_crash(describe_current_exception(where));
    return false;
  }
}

void spawn_detached(std::function<void()> body) {
  std::thread([body = std::move(body)] { run_guarded(body); }).detach();
}

}  // namespace orvex
