#pragma once
// The community's editor jobs: "pull" the open scenario as a zip, "install" a draft scenario
// with a backup of the folder it replaces, or pass any other command on to the editor.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "eden/bridge.h"
#include "eden/draft.h"
#include "eden/eden_host.h"

namespace orvex {

inline constexpr std::string_view kEdenToolsOffText =
    "the AI mission tools in Eden are turned off in this launcher's settings";

inline constexpr std::string_view kEdenBridgeClosedText = "the launcher closed its link to the game";

struct EdenJobTiming {
  // The editor's save runs on after it answered.
  std::chrono::milliseconds after_save{1500};
};

// Never fails as a call: every outcome is a reply {"data","ok"} or {"error","ok"}.
EdenValue run_eden_job(EdenHost& host, EdenBridge& bridge, std::string_view cmd, const EdenValue& args,
                       const EdenJobTiming& timing = {});

// One path segment that names a scenario folder: not empty, no '/', '\' or NUL, no leading '.'.
bool is_scenario_folder_name(std::string_view name);

// Standard base64 with canonical "=" padding (decode_base64_strict in base/base64.h reads it).
std::string encode_base64(std::string_view bytes);

}  // namespace orvex
