#include "api/state_access.h"

#include "app/app_state.h"
#include "auth/sign_in_store.h"
#include "settings/settings_file.h"

namespace orvex::api_detail {

CommandResult<std::string> chosen_community(AppState& state) {
  auto address = settings_snapshot(state).base_url;
  if (!address) return std::unexpected(command_error(CommandErrorKind::setup, "choose your community first"));
  return *address;
}

void forget_community(AppState& state) {
  if (auto address = chosen_community(state)) {
    if (state.delete_sign_in) state.delete_sign_in(*address);
    else delete_sign_in(*address);
  }
  state.token_cache.set(std::nullopt);
  state.server_list_cache.set(nullptr);
  state.settings.with([&](Settings& s) {
    s.player.reset();
    if (auto saved = save_settings(s, state.settings_path); !saved) (void)to_command_error(std::move(saved.error()));
  });
}

}  // namespace orvex::api_detail
