#pragma once
// The community client over its context: the shared HTTP client, the remembered sign-in
// token, the client of the chosen community, and the bodies of the address, profile and
// sign-out commands.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "api/community_context.h"
#include "api/info.h"
#include "logs/command_error.h"
#include "settings/player.h"

namespace orvex {


// Built on first use with the API client settings; later calls return the same client.
CommandResult<std::shared_ptr<net::HttpClient>> shared_http_client(CommunityContext& community);

// The token of that community address: the cache, else the stored sign-in (which then fills
// the cache). The cache lock is held while the stored sign-in is read.
std::optional<std::string> sign_in_token(CommunityContext& community, std::string_view address);

// The chosen community's address, refused (kind "error") when it would not pass as typed: a
// NUL byte, plain http to another machine, no scheme.
CommandResult<std::string> checked_community_address(const CommunityContext& community);

// The client of the chosen community with its token; "sign in first" (kind unauthorized)
// without one.
CommandResult<ApiClient> api_for_community(CommunityContext& community);

// GET /me.
Result<Player> get_me(const ApiClient& api);

// check_url: the normalised address and what the community says about itself. Nothing is
// stored.
CommandResult<UrlCheck> check_url_blocking(std::string_view typed);
// save_url: checks the address again and makes it the chosen community; the player is
// dropped when the address changes. The reply is the launcher status, built by the caller.
CommandResult<void> save_url_blocking(CommunityContext& community, std::string_view typed);

// sign_out: tells the community (ignoring its answer) and forgets the sign-in. Never fails;
// the reply is the launcher status, built by the caller.
void sign_out_blocking(CommunityContext& community);
// me: the player's profile, kept in the settings; a 401 forgets the sign-in.
CommandResult<Player> me_blocking(CommunityContext& community);

}  // namespace orvex
