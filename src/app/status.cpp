#include "app/status.h"

#include "api/community.h"
#include "app/app_state.h"
#include "eden/bridge.h"

#ifndef ORVEX_DEFAULT_COMMUNITY
#define ORVEX_DEFAULT_COMMUNITY "https://orvex.sorvik.example"
#endif

namespace orvex {

std::string_view default_community_url() { return ORVEX_DEFAULT_COMMUNITY; }

LauncherStatus launcher_status(AppState& state) {
  LauncherStatus status;
  status.settings = state.settings.snapshot();
  // Signed in only with a token for exactly the chosen address.
  if (status.settings.base_url) status.signed_in = sign_in_token(state.community, *status.settings.base_url).has_value();
  status.syncing = sync_running(*state.sync);
  status.eden_available = state.eden_bridge != nullptr;
  status.eden_connected = state.eden_bridge && eden_bridge_state(*state.eden_bridge).has_value();
  status.default_url = std::string(default_community_url());
  return status;
}

Result<std::string> launcher_status_json(const LauncherStatus& status) {
  return json::to_json(status);
}

Result<std::string> launch_result_json(const LaunchResult& result) {
  json::Writer w;
  w.begin_object();
  w.key("command_line");
  w.string(result.command_line);
  w.key("missing");
  w.begin_array();
  for (const auto& m : result.missing) w.string(m);
  w.end_array();
  w.key("teamspeak");
  if (result.teamspeak) w.string(*result.teamspeak);
  else w.null();
  w.key("radio");
  if (result.radio_json) w.raw(*result.radio_json);
  else w.null();
  w.end_object();
  return w.take();
}

Result<std::string> player_json(const Player& player) {
  json::Writer w;
  write_player(w, player);
  return w.take();
}

}  // namespace orvex
