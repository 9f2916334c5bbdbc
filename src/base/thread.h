#pragma once
// Thread entries: anything thrown inside ends at the crash hook, never crosses a C callback.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace orvex {

// Receives the description of a crash (an escaped exception). Installed by the log.
using CrashHandler = void (*)(const std::string& description);
// Returns the handler installed before, so a new one can pass crashes on to it.
CrashHandler set_crash_handler(CrashHandler handler);
// Reports a crash through the installed handler (or standard error without one).
void report_crash(const std::string& description);

// Runs `body`; an exception is described (at `where`) and reported as a crash. Returns false then.
bool run_guarded(const std::function<void()>& body, std::string_view where = "a launcher thread");

// Starts a detached thread whose body runs guarded.
void spawn_detached(std::function<void()> body);

// Describes the exception in flight (call inside a catch block): where it happened and the
// exception's type on the first line, its message, when it has one, on a line of its own,
// for example "command `me`: std::runtime_error\nwent wrong". Exceptions carry no throw site
// and this toolchain's library has no stack traces, so the place is the catching one.
std::string describe_current_exception(std::string_view where);

}  // namespace orvex
