#include "api/sign_in.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "auth/pkce.h"
#include "auth/sign_in_store.h"
#include "logs/log.h"

namespace orvex {

Result<TokenResp> exchange_sign_in_code(const ApiClient& api, std::string_view code,
                                        std::string_view verifier) {
  json::Writer w;
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("code_verifier");
  w.string(verifier);
  w.end_object();
  ApiClient anonymous{api.base, std::nullopt, api.http};
  auto reply = send_request(anonymous, endpoints::auth_token, {"/auth/token", w.take(), 0});
  if (!reply) return fail(std::move(reply.error()));
  int status = reply->status();
  if (status < 200 || status > 299) return fail("sign-in was rejected: " + error_detail(*reply));
  auto body = read_body(anonymous, endpoints::auth_token, *reply);
  if (!body) return fail(std::move(body.error()));
  return json::parse_as<TokenResp>(*body);
}

namespace {

// Listening, the browser, the callback and the code exchange.
Result<TokenResp> attempt(const ApiClient& api, const SignInRecord& record, const SignInOptions& options) {
  auto listener = CallbackListener::bind_loopback();
  if (!listener) return fail(std::move(listener.error()).context("opening a local port for the sign-in"));
  auto verifier = random_url_token(32);
  if (!verifier) return fail(std::move(verifier.error()));
  auto state = random_url_token(16);
  if (!state) return fail(std::move(state.error()));
  std::string link = sign_in_link(api.base, listener->port(), code_challenge(*verifier), *state);

  if (std::getenv("ORVEX_LAUNCHER_PRINT_SIGN_IN")) {
    std::string line = "sign-in link: " + link + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  } else if (options.open_link) {
    (void)options.open_link(link);  // no opener: the player can still use the link elsewhere
  }

  auto code = wait_for_sign_in_callback(*listener, *state, record.cancel, options.limits);
  if (!code) return fail(std::move(code.error()));
  auto token = exchange_sign_in_code(api, *code, *verifier);
  listener->close();
  return token;
}

}  // namespace

CommandResult<Player> sign_in_blocking(CommunityContext& community, const std::shared_ptr<SignInRecord>& record,
                                       const SignInOptions& options) {
  struct EmptySlot {
    CommunityContext& community;
    const std::shared_ptr<SignInRecord>& record;
    ~EmptySlot() { community.pending_sign_in.finish(record); }
  } empty_slot{community, record};

  auto address = checked_community_address(community);
  if (!address) return std::unexpected(std::move(address.error()));
  auto http = shared_http_client(community);
  if (!http) return std::unexpected(std::move(http.error()));
  ApiClient api = new_api_client(std::move(*http), *address, std::nullopt);

  auto token = attempt(api, *record, options);
  community.pending_sign_in.finish(record);
  if (!token) return std::unexpected(to_command_error(std::move(token.error())));

  if (auto saved = save_sign_in(*address, token->token); !saved)
    return std::unexpected(to_command_error(std::move(saved.error())));
  community.token_cache.set(TokenCacheEntry{*address, token->token});
  community.server_list.clear();
  auto written = community.settings.change([&](Settings& s) { s.player = token->player; });
  if (!written) return std::unexpected(to_command_error(std::move(written.error())));
  log_info(fmt::format("signed in to {} as {} (#{})", *address, token->player.name, token->player.id));
  if (options.after_sign_in) options.after_sign_in();
  return std::move(token->player);
}

CommandResult<Player> sign_in(CommunityContext& community, const SignInOptions& options) {
  auto record = community.pending_sign_in.start();
  return sign_in_blocking(community, record, options);
}

void cancel_sign_in(CommunityContext& community) { community.pending_sign_in.cancel(); }

}  // namespace orvex
