#include "app/background_loops.h"

#include <fmt/format.h>

#include "api/community.h"
#include "api/log_upload.h"
#include "arma/steam_account.h"
#include "base/thread.h"
#include "logs/log.h"
#include "proton/prefix.h"

namespace orvex {

void tell_steam_account(CommunityContext& community, const Host& host) {
  auto account = arma::steam_account_id(host);
  if (!account) return;
  // Without a community its WARN line is already written; without a sign-in there is nothing to say.
  auto api = api_for_community(community);
  if (!api) return;
  // A 401 is only logged: the page notices it on its own next request.
  if (auto sent = put_me_steam(*api, *account); !sent)
    write_log_line("WARN", fmt::format("couldn't tell Orvex the Steam account: {}", sent.error().full_text()));
}

void check_todays_sessions(CommunityContext& community, const PrefetchMissions& prefetch) {
  if (!community.settings.snapshot().prefetch_missions) return;
  auto api = api_for_community(community);
  if (!api) return;
  auto sessions = get_sessions(*api);
  if (!sessions) {
    write_log_line("WARN", fmt::format("couldn't check today's sessions: {}", sessions.error().full_text()));
    return;
  }
  if (prefetch) prefetch(std::move(sessions->sessions));
}

void repeat_for_ever(Clock& clock, std::chrono::nanoseconds period, const std::function<void()>& round,
                     std::string_view where) {
  for (;;) {
    run_guarded(round, where);
    clock.sleep_for(period);
  }
}

std::optional<std::filesystem::path> arma_appdata_dir(const std::optional<proton::ProtonInstall>& install) {
  if (!install) return std::nullopt;
  return proton::prefix_user_dir(*install) / "AppData" / "Local" / "Arma 3";
}

std::optional<std::filesystem::path> arma_appdata_dir_for(const Host& host, const Settings& settings) {
  if (!settings.arma_exe) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*settings.arma_exe, ec)) return std::nullopt;
  auto install = proton::find_proton(host, *settings.arma_exe, settings.proton_dir);
  if (!install) return std::nullopt;
  return arma_appdata_dir(*install);
}

LogWatcherDeps log_watcher_deps(const std::shared_ptr<AppState>& state, const Host& host) {
  LogWatcherDeps d;
  d.clock = host.clock;
  d.log_folder = log_folder_path();
  d.connect = [state]() -> std::optional<LogSender> {
    auto api = api_for_community(state->community);
    if (!api) return std::nullopt;
    return LogSender([api = std::move(*api)](const LogUpload& upload) { return post_logs(api, upload); });
  };
  d.arma_dir = [state, &host]() { return arma_appdata_dir_for(host, state->settings.snapshot()); };
  return d;
}

PrefetchMissions mission_prefetch(const std::shared_ptr<AppState>& state) {
  return [state](std::vector<Session> sessions) {
    if (auto missions = state->community_services.missions) missions->prefetch_now(std::move(sessions));
  };
}

void start_background_threads(const std::shared_ptr<AppState>& state, const Host& host) {
  spawn_detached([state, &host] {
    repeat_for_ever(*host.clock, kSteamAccountPeriod, [&] { tell_steam_account(state->community, host); },
                    "the Steam account loop");
  });
  spawn_detached([state, &host] {
    auto prefetch = mission_prefetch(state);
    repeat_for_ever(*host.clock, kSessionsCheckPeriod, [&] { check_todays_sessions(state->community, prefetch); },
                    "the sessions check loop");
  });
  // The radio link thread starts here, between the sessions check and the log watcher.
  spawn_detached([state, &host] { LogWatcher(log_watcher_deps(state, host)).run(); });
}

void start_sessions_check_once(const std::shared_ptr<AppState>& state) {
  spawn_detached([state] { check_todays_sessions(state->community, mission_prefetch(state)); });
}

}  // namespace orvex
