#include "api/community_context.h"

#include "auth/sign_in_store.h"

namespace orvex {

CommandResult<std::string> community_address(const CommunityContext& community) {
  auto address = community.settings.snapshot().base_url;
  if (!address) return std::unexpected(command_error(CommandErrorKind::setup, "choose your community first"));
  return std::move(*address);
}

void clear_community_caches(CommunityContext& community) {
  if (auto address = community_address(community)) {
    if (community.delete_sign_in) community.delete_sign_in(*address);
    else delete_sign_in(*address);
  }
  community.token_cache.set(std::nullopt);
  community.server_list.clear();
  auto saved = community.settings.change([](Settings& s) { s.player.reset(); });
  // Logged once at ERROR (and held for the log upload); the caller goes on.
  if (!saved) (void)to_command_error(std::move(saved.error()));
}

}  // namespace orvex
