#pragma once
// The ways a join link reaches the running launcher: a second start of the program and the
// link-scheme handler's "deep-link://new-url" event.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "state/join_link_record.h"
#include "base/shell_api.h"

namespace orvex {

struct AppState;

inline constexpr std::string_view kJoinLinkEvent = "join-link";

// Fills the pending slot (when there is a state), brings the window forward (when there is
// one) and emits "join-link" with the link. Any thread.
void handle_join_link(UiHost& app, AppState* state, const JoinLink& link);

// The payload is a JSON array of URL texts; anything else, or any element that is not a URL,
// makes the whole event ignored. The first join link among them is handled.
void on_deep_link_urls(UiHost& app, AppState* state, std::string_view payload);

// A second start's arguments (program path first): the first join link among them is handled;
// without one the window is only brought forward. The working folder is not used.
void single_instance_callback(UiHost& app, AppState* state, const std::vector<std::string>& args,
                              std::string_view cwd);

}  // namespace orvex
