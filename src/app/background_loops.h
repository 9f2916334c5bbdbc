#pragma once
// The quiet background work set-up starts: telling the community which Steam account plays,
// checking today's sessions for the mission prefetch, and the log watcher.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "api/community_context.h"
#include "api/sessions.h"
#include "app/app_state.h"
#include "base/clock.h"
#include "base/host.h"
#include "logs/log_watcher.h"
#include "proton/discovery.h"

namespace orvex {

inline constexpr std::chrono::seconds kSteamAccountPeriod{300};
inline constexpr std::chrono::seconds kSessionsCheckPeriod{600};

// Reports this machine's Steam account to the chosen community. Without Steam, a community or
// a sign-in nothing is sent; a failure is a WARN line. Never fails.
void tell_steam_account(CommunityContext& community, const Host& host);

// Hands today's sessions on to the mission prefetch, which checks the setting itself and lets
// one pass run at a time.
using PrefetchMissions = std::function<void(std::vector<Session>)>;

// One check of today's sessions when mission prefetching is on. Never fails.
void check_todays_sessions(CommunityContext& community, const PrefetchMissions& prefetch);

// `round`, then a pause of `period` counted from its end, for ever. A round that throws is
// reported as a crash and the loop goes on.
[[noreturn]] void repeat_for_ever(Clock& clock, std::chrono::nanoseconds period, const std::function<void()>& round,
                                  std::string_view where);

// prefix user folder/AppData/Local/Arma 3; none without a Proton set-up.
std::optional<std::filesystem::path> arma_appdata_dir(const std::optional<proton::ProtonInstall>& install);
// The same for the Arma 3 the settings name; none while it or its Proton set-up can't be found.
std::optional<std::filesystem::path> arma_appdata_dir_for(const Host& host, const Settings& settings);

// What the log watcher needs of the state.
LogWatcherDeps log_watcher_deps(const std::shared_ptr<AppState>& state, const Host& host);
PrefetchMissions mission_prefetch(const std::shared_ptr<AppState>& state);

// Set-up's detached threads: the Steam account loop, the sessions check loop, the log watcher.
void start_background_threads(const std::shared_ptr<AppState>& state, const Host& host);
// One sessions check on a thread of its own, when the player turns prefetching on.
void start_sessions_check_once(const std::shared_ptr<AppState>& state);

}  // namespace orvex
