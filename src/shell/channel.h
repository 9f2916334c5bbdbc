#pragma once
// The page side of the command channel: the script injected at document start, the
// messages it sends, the replies it expects, and the shell's own plug-in commands' arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvex::shell {

// Name of the WebKit script message handler the page posts to.
inline constexpr std::string_view kMessageHandler = "orvex";
// The page's scheme, served from the program's stored files.
inline constexpr std::string_view kPageScheme = "orvex-app";
inline constexpr std::string_view kPageOrigin = "orvex-app://localhost";
inline constexpr std::string_view kPageUrl = "orvex-app://localhost/";

// Gives the page window.orvexShell = { invoke(name, args), listen(event, handler) }.
std::string_view page_script();

struct PageMessage {
  std::string cmd;
  json::Value args;  // an empty object when the page gave none
};
// The page's message: {"cmd": name, "args": value}.
Result<PageMessage> parse_page_message(std::string_view text);

// Reply envelopes the page script unwraps: {"ok": value} resolves, {"err": value} rejects.
std::string ok_envelope(std::string_view json_text);
std::string err_envelope(std::string_view json_text);
std::string err_text_envelope(std::string_view text);

std::string not_found_text(std::string_view cmd);
std::string invalid_args_text(std::string_view key, std::string_view cmd, std::string_view reason);
std::string missing_key_reason(std::string_view cmd, std::string_view key);

// True when the URI is a page of the program's own origin.
bool is_app_page(std::string_view uri);

// Script that hands an event to the page's listeners. `payload_json` must be JSON text.
std::string event_dispatch_script(std::string_view event, std::string_view payload_json);

// "plugin:event|listen" {event, handler} and "plugin:event|unlisten" {event, eventId}.
struct ListenArgs {
  std::string event;
  int64_t id = 0;
};
// Errors are the framework's plain text for the page.
std::expected<ListenArgs, std::string> read_listen_args(std::string_view cmd,
                                                        const json::Value& args);
std::expected<ListenArgs, std::string> read_unlisten_args(std::string_view cmd,
                                                          const json::Value& args);

// "plugin:dialog|open" {directory?, multiple?, title?, defaultPath?, filters?: [{name,
// extensions}]}.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct OpenDialogArgs {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};
std::expected<OpenDialogArgs, std::string> read_open_dialog_args(std::string_view cmd,
                                                                 const json::Value& args);
// The chooser's answer: null when cancelled, one path, or a list when `multiple`; refused with
// "path contains invalid UTF-8 characters" when a chosen path is not UTF-8.
std::expected<std::string, std::string> open_dialog_reply(const OpenDialogArgs& args,
                                                          const std::vector<std::string>& paths);

}  // namespace orvex::shell
