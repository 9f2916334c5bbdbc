#pragma once
// Starting Arma 3 for a server of the community: `play` joins it, `launch_offline` opens the
// editor with its mods. Also the Getting started facts about Arma 3 and the server's mods.

#include <cstdint>

#include "api/community_views.h"
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/status.h"
#include "base/host.h"
#include "logs/command_error.h"
#include "sync/launch_paths.h"

namespace orvex {

// Stands in front of Arma's mods when a mod brings its own editor bridge extension.
inline constexpr std::string_view kOtherEdenExtension = "vyx_eden_x64.dll";

// The folder of every mod of the server for the settings' mods folder and search folders.
LaunchModPaths launch_mod_paths(const Host& host, const Settings& settings, const Server& server);

// `arma` and `mods` of the Getting started report (TeamSpeak adds the other two after it, and
// only when this did not fail: an expired sign-in sets nothing up).
Result<ChecklistChecks> game_checklist_checks(const Host& host, const ApiClient& api, const Settings& settings,
                                              const Server* server);
void add_game_checks(CommunityServices& services);

CommandResult<LaunchResult> play_blocking(AppState& state, const Host& host, int64_t server_id, bool force);
CommandResult<LaunchResult> launch_offline_blocking(AppState& state, const Host& host, int64_t server_id, bool force);

void register_play_commands(CommandTable& table);

}  // namespace orvex
