#pragma once
// What the community client owns: the shared HTTP client, the remembered sign-in token, the
// last server list, the waiting browser sign-in; and the settings store it changes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/server_cache.h"
#include "auth/pending_sign_in.h"
#include "logs/command_error.h"
#include "settings/settings_store.h"
#include "state/locked.h"

namespace orvex {

namespace net {
class HttpClient;
}
struct TokenCacheEntry {
  std::string address;
  std::string token;
};

struct CommunityContext {
  explicit CommunityContext(SettingsStore& settings_) : settings(settings_) {}
  CommunityContext(const CommunityContext&) = delete;
  CommunityContext& operator=(const CommunityContext&) = delete;

  SettingsStore& settings;
  SetOnce<std::shared_ptr<net::HttpClient>> http_client;
  Locked<std::optional<TokenCacheEntry>> token_cache;
  // Held during a fetch, so callers at the same time share one request.
  ServerListCache server_list;
  PendingSignIn pending_sign_in;
  // Deletes the stored sign-in of a community address (ignoring its own failures); empty means
  // the process's stored sign-in. Tests put their own here.
  std::function<void(std::string_view address)> delete_sign_in;
};

// The chosen community's address exactly as saved, or kind "setup" "choose your community
// first" (logged at WARN).
CommandResult<std::string> community_address(const CommunityContext& community);

// Forgets the chosen community's sign-in and everything cached from it: the stored sign-in,
// the token cache, the server list, the stored player (saved). Never fails towards the caller;
// a failed save is logged at ERROR.
void clear_community_caches(CommunityContext& community);

}  // namespace orvex
