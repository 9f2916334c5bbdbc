#pragma once
// The meeting point of the desktop shell (src/shell) and the launcher core (src/app):
// the shell calls the core's hooks; the core sees the shell only through ShellApi.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/ui_host.h"

namespace orvex {

// The event through which the link-scheme handler hands the running launcher the links it was
// opened with: a JSON array of URL texts.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The JSON text of a command error object, {"kind":…,"message":…}, compact: the one writer
// of the record, for the core's errors and for the crashes the shell catches itself.
std::string command_error_json(std::string_view kind, std::string_view message);

// The reply channel of one page call. Exactly one of the three is called, once, from any thread.
class CommandReply {
 public:
  virtual ~CommandReply() = default;
  // The command's value as compact JSON text (or "null").
  virtual void ok(std::string json_text) = 0;
  // A CommandError object as compact JSON text: the page's promise is rejected with the object.
  virtual void error(std::string command_error_json) = 0;
  // A failure of the framework itself: the page's promise is rejected with this plain string.
  virtual void framework_error(std::string text) = 0;
};

struct CommandCall {
  std::string name;
  json::Value args;  // normally an object with the page's camelCase keys
  std::shared_ptr<CommandReply> reply;
};

// What the desktop shell offers the core beyond UiHost.
class ShellApi : public UiHost {
 public:
  // The desktop's configuration home joined with the application identifier, or an error.
  virtual Result<std::filesystem::path> default_config_dir() = 0;
  // The links the program was started with, as the link-scheme handler recognised them.
  virtual Result<std::vector<std::string>> startup_links() = 0;
  // The process's arguments, the program path first.
  virtual std::vector<std::string> process_args() = 0;
  // Registers the program with the desktop as the handler of `scheme` links.
  virtual Status register_scheme(std::string_view scheme) = 0;
  // The schemes of the link-scheme handler's configuration, in order.
  virtual std::vector<std::string> configured_schemes() = 0;
  // A native listener of a named event (payload as JSON text); called on the emitting thread.
  virtual void listen(std::string event, std::function<void(const std::string& payload)> fn) = 0;
};

// What the core gives the shell.
struct CoreHooks {
  // Runs once on the main thread when the event loop starts, before any page command.
  std::function<Status(ShellApi&)> setup;
  // Every page call of a non-framework command; false when the name is unknown.
  std::function<bool(CommandCall)> dispatch;
  // A second start's arguments (program path first) and working folder, in the running launcher.
  std::function<void(std::vector<std::string> args, std::string cwd)> second_start;
};

}  // namespace orvex
