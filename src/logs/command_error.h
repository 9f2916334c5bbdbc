#pragma once
// The error record of a failed page command (and of the "sync-error" event). Internal
// errors become one only at the edge to the page; what each kind logs is fixed here.

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex {

enum class CommandErrorKind { error, setup, unauthorized, cancelled };

// "error", "setup", "unauthorized" or "cancelled".
std::string_view command_error_kind_text(CommandErrorKind kind);

struct CommandError {
  CommandErrorKind kind = CommandErrorKind::error;
  std::string message;

  bool operator==(const CommandError&) const = default;
};

// What a command's body gives back before the command layer turns it into a reply.
template <class T = void>
using CommandResult = std::expected<T, CommandError>;

// Unauthorized: INFO "signed out by the server: {}" with the outermost text, which is also
// the message. Cancelled: "cancelled", not logged. Anything else: kind "error" with the whole
// chain, logged with log_error.
CommandError to_command_error(Error error);

// A fixed sentence the launcher raises itself. Kind "error" goes through log_error, kind
// "setup" is logged at WARN, other kinds are not logged.
CommandError command_error(CommandErrorKind kind, std::string message);

// Kind "error" with a message composed at run time, logged with log_error.
CommandError general_command_error(std::string message);

// {"kind":...,"message":...}, compact.
std::string command_error_value(const CommandError& error);

}  // namespace orvex
