#include "api/community.h"

#include "api/address.h"
#include "auth/sign_in_store.h"

namespace orvex {

CommandResult<std::shared_ptr<net::HttpClient>> shared_http_client(CommunityContext& community) {
  if (community.http_client.is_set()) return community.http_client.get();
  auto built = net::HttpClient::create(api_client_options());
  if (!built) return std::unexpected(to_command_error(std::move(built.error())));
  // Two first callers may both build one; the first stored is kept.
  return community.http_client.set_if_empty(std::move(*built));
}

std::optional<std::string> sign_in_token(CommunityContext& community, std::string_view address) {
  return community.token_cache.with([&](std::optional<TokenCacheEntry>& cache) -> std::optional<std::string> {
    if (cache && cache->address == address) return cache->token;
    auto token = load_sign_in(address);
    if (token) cache = TokenCacheEntry{std::string(address), *token};
    return token;
  });
}

CommandResult<std::string> checked_community_address(const CommunityContext& community) {
  auto address = community_address(community);
  if (!address) return address;
  // settings.json may have been edited by hand: the typed address's rules hold here too, so
  // a token never travels in clear or to a host the parser did not check.
  auto checked = normalize_community_address(*address);
  if (!checked) return std::unexpected(to_command_error(std::move(checked.error())));
  std::string_view stored = *address;
  while (stored.ends_with('/')) stored.remove_suffix(1);
  // Without its scheme the address would be sent as plain http.
  if (*checked != stored)
    return std::unexpected(command_error(CommandErrorKind::error, "the address must start with https://"));
  return address;
}

CommandResult<ApiClient> api_for_community(CommunityContext& community) {
  auto address = checked_community_address(community);
  if (!address) return std::unexpected(std::move(address.error()));
  auto token = sign_in_token(community, *address);
  if (!token) return std::unexpected(CommandError{CommandErrorKind::unauthorized, "sign in first"});
  auto http = shared_http_client(community);
  if (!http) return std::unexpected(std::move(http.error()));
  return new_api_client(std::move(*http), *address, std::move(token));
}

Result<Player> get_me(const ApiClient& api) {
  auto reply = send_request(api, endpoints::me, {"/me", std::nullopt, 0});
  if (!reply) return fail(std::move(reply.error()));
  auto checked = check_response(std::move(*reply), endpoints::me.what);
  if (!checked) return fail(std::move(checked.error()));
  auto body = read_body(api, endpoints::me, *checked);
  if (!body) return fail(std::move(body.error()));
  return read_player(*body);
}

CommandResult<UrlCheck> check_url_blocking(std::string_view typed) {
  auto address = normalize_community_address(typed);
  if (!address) return std::unexpected(to_command_error(std::move(address.error())));
  auto api = api_client_for_address(*address, std::nullopt);
  if (!api) return std::unexpected(to_command_error(std::move(api.error())));
  auto info = get_info(*api);
  if (!info) return std::unexpected(to_command_error(std::move(info.error())));
  return UrlCheck{std::move(*address), std::move(*info)};
}

CommandResult<void> save_url_blocking(CommunityContext& community, std::string_view typed) {
  auto address = normalize_community_address(typed);
  if (!address) return std::unexpected(to_command_error(std::move(address.error())));
  auto http = shared_http_client(community);
  if (!http) return std::unexpected(std::move(http.error()));
  auto info = get_info(new_api_client(std::move(*http), *address, std::nullopt));
  if (!info) return std::unexpected(to_command_error(std::move(info.error())));
  auto saved = community.settings.change([&](Settings& s) {
    if (s.base_url != *address) s.player.reset();
    s.base_url = *address;
    s.community = info->name;
  });
  if (!saved) return std::unexpected(to_command_error(std::move(saved.error())));
  return {};
}

void sign_out_blocking(CommunityContext& community) {
  // The community's answer changes nothing: the sign-in is forgotten here either way.
  if (auto api = api_for_community(community)) (void)post_logout(*api);
  clear_community_caches(community);
}

CommandResult<Player> me_blocking(CommunityContext& community) {
  auto api = api_for_community(community);
  if (!api) return std::unexpected(std::move(api.error()));
  auto player = get_me(*api);
  if (!player) {
    if (player.error().is_unauthorized()) clear_community_caches(community);
    return std::unexpected(to_command_error(std::move(player.error())));
  }
  auto saved = community.settings.change([&](Settings& s) { s.player = *player; });
  if (!saved) return std::unexpected(to_command_error(std::move(saved.error())));
  return std::move(*player);
}

}  // namespace orvex
