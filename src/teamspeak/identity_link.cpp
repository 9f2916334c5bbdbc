#include "teamspeak/identity_link.h"

#include "api/community.h"

namespace orvex::teamspeak {
namespace {

// Only checks the status; the body of a success is not read.
Status send_checked(const ApiClient& api, const Endpoint& endpoint, ApiRequest request) {
  auto reply = send_request(api, endpoint, std::move(request));
  if (!reply) return fail(std::move(reply.error()));
  auto checked = check_response(std::move(*reply), endpoint.what);
  if (!checked) return fail(std::move(checked.error()));
  return {};
}

template <class T>
CommandResult<T> run(CommunityContext& community, auto call) {
  auto api = api_for_community(community);
  if (!api) return std::unexpected(std::move(api.error()));
  auto result = call(*api);
  if (!result) {
    if (result.error().is_unauthorized()) clear_community_caches(community);
    return std::unexpected(to_command_error(std::move(result.error())));
  }
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*result);
}

}  // namespace

Result<TsLinkStatus> get_teamspeak_link(const ApiClient& api) {
  return fetch_json<TsLinkStatus>(api, endpoints::teamspeak, {"/teamspeak"}, true);
}

Result<std::vector<TsOnlineClient>> get_teamspeak_online(const ApiClient& api) {
  return fetch_json<std::vector<TsOnlineClient>>(api, endpoints::teamspeak_online, {"/teamspeak/online"}, true);
}

Status request_teamspeak_link(const ApiClient& api, int64_t clid) {
  json::Writer w;
  w.begin_object();
  w.key("clid");
  w.integer(clid);
  w.end_object();
  return send_checked(api, endpoints::teamspeak_link, {"/teamspeak/link", w.take()});
}

Result<TsLinkStatus> confirm_teamspeak_link(const ApiClient& api, std::string_view code) {
  json::Writer w;
  w.begin_object();
  w.key("code");
  w.string(code);
  w.end_object();
  return fetch_json<TsLinkStatus>(api, endpoints::teamspeak_confirm, {"/teamspeak/link/confirm", w.take()}, true);
}

Status delete_teamspeak_link(const ApiClient& api) {
  return send_checked(api, endpoints::teamspeak_unlink, {"/teamspeak/link"});
}

std::string ts_link_status_json(const TsLinkStatus& status) {
  json::Writer w;
  // Only texts, numbers and booleans: writing cannot fail.
  (void)json::write(w, status);
  return w.take();
}

std::string ts_online_json(const std::vector<TsOnlineClient>& clients) {
  json::Writer w;
  (void)json::write(w, clients);
  return w.take();
}

CommandResult<TsLinkStatus> ts_link_status_blocking(CommunityContext& community) {
  return run<TsLinkStatus>(community, [](const ApiClient& api) { return get_teamspeak_link(api); });
}

CommandResult<std::vector<TsOnlineClient>> ts_online_blocking(CommunityContext& community) {
  return run<std::vector<TsOnlineClient>>(community, [](const ApiClient& api) { return get_teamspeak_online(api); });
}

CommandResult<void> ts_send_code_blocking(CommunityContext& community, int64_t clid) {
  return run<void>(community, [clid](const ApiClient& api) { return request_teamspeak_link(api, clid); });
}

CommandResult<TsLinkStatus> ts_confirm_code_blocking(CommunityContext& community, std::string_view code) {
  return run<TsLinkStatus>(community, [code](const ApiClient& api) { return confirm_teamspeak_link(api, code); });
}

CommandResult<void> ts_unlink_blocking(CommunityContext& community) {
  return run<void>(community, [](const ApiClient& api) { return delete_teamspeak_link(api); });
}

}  // namespace orvex::teamspeak
