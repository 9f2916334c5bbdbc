#pragma once
// The desktop opener: hands a link or a folder to the desktop's default program. It tries the
// opener programs in turn, starts the first that can be executed, detached, and never waits
// for it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvex {

// Whether the launcher runs under Windows Subsystem for Linux.
bool running_under_wsl();

struct OpenerProgram {
  std::vector<std::string> argv;
  // Extra environment entries ("NAME=value").
  std::vector<std::string> env;
};

// The programs tried, in order. Under WSL, PowerShell comes first; it gets the target through
// its environment, never inside its command text, so no link can become PowerShell code.
std::vector<OpenerProgram> opener_programs(std::string_view target, bool wsl);

// Starts `program` detached (its own session, standard streams on /dev/null), looking its
// name up on PATH. The error is the system's "{} (os error {})" text of the start failure.
Status start_detached(const OpenerProgram& program);

// The error is the last start failure's text.
Status open_with_desktop(std::string_view target, std::optional<bool> wsl = std::nullopt);

}  // namespace orvex
