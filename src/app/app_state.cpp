#include "app/app_state.h"

#include "auth/sign_in_store.h"
#include "settings/settings_file.h"

namespace orvex {

Settings settings_snapshot(const AppState& state) { return state.settings.copy(); }

std::expected<std::string, CommandError> community_address(const AppState& state) {
  auto address = state.settings.with([](const Settings& s) { return s.base_url; });
  if (!address) return std::unexpected(command_error(CommandErrorKind::setup, "choose your community first"));
  return std::move(*address);
}

void clear_community_caches(AppState& state) {
  if (auto address = community_address(state)) {
    if (state.delete_sign_in) state.delete_sign_in(*address);
    else delete_sign_in(*address);
  }
  state.token_cache.set(std::nullopt);
  state.server_list_cache.set(nullptr);
  auto saved = state.settings.with([&](Settings& s) {
    s.player.reset();
    return save_settings(s, state.settings_path);
  });
  // Logged once at ERROR (and held for the log upload); the caller goes on.
  if (!saved) (void)to_command_error(std::move(saved.error()));
}

}  // namespace orvex
