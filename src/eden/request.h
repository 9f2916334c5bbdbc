#pragma once
// Commands to the editor and the shape of the bridge's answers ({"data","ok"} / {"error","ok"}).

#include <chrono>
#include <string>
#include <string_view>

#include "eden/bridge.h"

namespace orvex {

inline constexpr std::string_view kEdenNotConnectedText =
    "the game isn't connected to the launcher: start Arma 3 from the launcher with Open editor "
    "(with AI mission tools in Eden turned on), then open a scenario";
inline constexpr std::string_view kEdenTimedOutText =
    "the editor didn't answer in time: it may be busy, paused in a dialog, or closed";

// Writes one command line to the current game connection and waits for its answer. Never
// fails: the game's "response" unchanged, or an error reply saying why there is none.
EdenValue eden_request(EdenBridge& bridge, std::string_view command, const EdenValue& args,
                       std::chrono::nanoseconds time_limit);

// The exact line written for a request, line feed included.
std::string eden_command_line(std::string_view id, std::string_view command, const EdenValue& args);

EdenValue eden_error_reply(std::string_view text);
EdenValue eden_error_reply_owned(std::string text);
EdenValue eden_ok_reply(EdenValue data);

}  // namespace orvex
