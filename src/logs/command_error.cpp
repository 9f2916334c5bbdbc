#include "logs/command_error.h"

#include "base/json.h"
#include "base/shell_api.h"
#include "logs/log.h"

namespace orvex {

std::string_view command_error_kind_text(CommandErrorKind kind) {
  switch (kind) {
    case CommandErrorKind::error: return "error";
    case CommandErrorKind::setup: return "setup";
    case CommandErrorKind::unauthorized: return "unauthorized";
    case CommandErrorKind::cancelled: return "cancelled";
  }
  return "error";
}

CommandError to_command_error(Error error) {
  if (error.is_unauthorized()) {
    log_info("signed out by the server: " + error.text());
    return {CommandErrorKind::unauthorized, error.text()};
  }
  if (error.is_cancelled()) return {CommandErrorKind::cancelled, std::string(kCancelledText)};
  std::string message = error.full_text();
  log_error(message);
  return {CommandErrorKind::error, std::move(message)};
}

CommandError command_error(CommandErrorKind kind, std::string message) {
  if (kind == CommandErrorKind::error) log_error(message);
  else if (kind == CommandErrorKind::setup) write_log_line("WARN", message);
  return {kind, std::move(message)};
}

CommandError general_command_error(std::string message) {
  log_error(message);
  return {CommandErrorKind::error, std::move(message)};
}

std::string command_error_value(const CommandError& error) {
  return command_error_json(command_error_kind_text(error.kind), error.message);
}

}  // namespace orvex
