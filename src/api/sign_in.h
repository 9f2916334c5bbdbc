#pragma once
// The browser sign-in: a loopback callback, a proof key and a one-time code exchanged for the
// sign-in token.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "api/community.h"
#include "auth/callback_listener.h"
#include "auth/pending_sign_in.h"
#include "settings/player.h"

namespace orvex {

struct TokenResp {
  std::string token;
  int64_t expires_at = 0;
  Player player;
};

// POST /auth/token; any status outside 2xx, 401 included, is "sign-in was rejected: {}".
Result<TokenResp> exchange_sign_in_code(const ApiClient& api, std::string_view code,
                                        std::string_view verifier);

struct SignInOptions {
  // Opens the sign-in link with the desktop's default program; its failure is ignored.
  std::function<Status(std::string_view link)> open_link;
  CallbackWaitLimits limits;
  // Runs after a successful sign-in, before the reply; reports what the community should
  // learn at once (the Steam account). Logs its own failures.
  std::function<void()> after_sign_in;
};

// One attempt with its own record; empties the pending slot when it still holds the record.
CommandResult<Player> sign_in_blocking(CommunityContext& community, const std::shared_ptr<SignInRecord>& record,
                                       const SignInOptions& options);
// Puts a new record into the pending slot (cancelling the one it replaces), then signs in.
CommandResult<Player> sign_in(CommunityContext& community, const SignInOptions& options);
// Cancels the waiting sign-in, if any.
void cancel_sign_in(CommunityContext& community);

}  // namespace orvex

template <>
struct orvex::json::Record<orvex::TokenResp> {
  using T = orvex::TokenResp;
  static constexpr std::string_view name = "struct TokenResp";
  static constexpr auto fields = std::make_tuple(json::field("token", &T::token),
                                                 json::field("expires_at", &T::expires_at),
                                                 json::field("player", &T::player));
};
