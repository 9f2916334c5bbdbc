#pragma once
// The desktop shell: one GTK window with one web view showing the stored page, the page's
// command channel and events, native dialogs, the link scheme and the single-instance guard.

#include <string_view>

#include "base/shell_api.h"

namespace orvex::shell {

// The application identifier (a build setting); it names the per-user folders.
std::string_view app_identifier();

// Runs the shell until its window closes, then ends the process with its exit status; the
// core's threads end with it. A second start hands its arguments to the running program over
// the session bus and ends with status 0.
// The argument "--automation" lets WebKitWebDriver drive the window (tests only).
[[noreturn]] void run(int argc, char** argv, CoreHooks hooks);

}  // namespace orvex::shell
