#include "api/api_client.h"

#include <fmt/format.h>

namespace orvex {

net::ClientOptions api_client_options() {
  net::ClientOptions o;
  o.user_agent = std::string(net::kUserAgent);
  o.connect_limit = std::chrono::seconds(15);
  o.idle_keep = std::chrono::seconds(45);
  return o;
}

ApiClient new_api_client(std::shared_ptr<net::HttpClient> http, std::string_view address,
                         std::optional<std::string> token) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return ApiClient{std::string(address), std::move(token), std::move(http)};
}

Result<ApiClient> api_client_for_address(std::string_view address, std::optional<std::string> token) {
  auto http = net::HttpClient::create(api_client_options());
  if (!http) return fail(std::move(http.error()));
  return new_api_client(std::move(*http), address, std::move(token));
}

Result<net::Reply> send_request(const ApiClient& api, const Endpoint& endpoint, ApiRequest request) {
  net::Request req;
  req.method = std::string(endpoint.method);
  req.url = api.base + std::string(kApiPath) + request.path;
  req.bearer = api.token;
  if (request.json_body) req.json(std::move(*request.json_body));
  req.time_limit = endpoint.limit;
  req.range_start = request.range_start;
  req.abort = std::move(request.abort);
  auto reply = api.http->send(std::move(req));
  if (!reply && endpoint.reach_context) reply.error().context("couldn't reach " + api.base);
  return reply;
}

Result<std::string> read_body(const ApiClient& api, const Endpoint& endpoint, net::Reply& reply) {
  auto body = reply.read_all(endpoint.body_limit);
  if (!body && endpoint.reach_context && !net::is_body_too_large(body.error()))
    body.error().context("couldn't reach " + api.base);
  return body;
}

std::string error_detail(net::Reply& reply) {
  auto body = reply.read_all(kErrorBodyLimit);
  if (!body && net::is_body_too_large(body.error())) return body.error().full_text();
  std::string text = body ? std::move(*body) : std::string();
  if (auto v = json::parse(text); v && v->is_object()) {
    if (const json::Value* e = v->find("error"); e && e->type == json::Type::string) return e->string;
  }
  return text;
}

Result<net::Reply> check_response(net::Reply reply, std::string_view what) {
  int status = reply.status();
  if (status >= 200 && status <= 299) return reply;
  if (status == 401) return fail(Error::unauthorized());
  if (status == 404)
    return fail(fmt::format("{} isn't available (the launcher may be turned off on this server)", what));
  std::string detail = error_detail(reply);
  return fail(fmt::format("loading {} failed: HTTP {} {}", what, status, detail));
}

std::string url_encode_component(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' ||
        c == '_' || c == '~' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Status put_me_steam(const ApiClient& api, std::string_view steam_id) {
  json::Writer w;
  w.begin_object();
  w.key("steam_id");
  w.string(steam_id);
  w.end_object();
  auto reply = send_request(api, endpoints::me_steam, {"/me/steam", w.take(), 0});
  if (!reply) return fail(std::move(reply.error()));
  if (reply->status() == 404) return {};
  auto checked = check_response(std::move(*reply), endpoints::me_steam.what);
  if (!checked) return fail(std::move(checked.error()));
  return {};
}

Result<net::Reply> get_session_mission(const ApiClient& api, int64_t session_id, std::string_view file) {
  return send_request(api, endpoints::session_mission,
                      {fmt::format("/sessions/{}/missions/{}", session_id, url_encode_component(file)),
                       std::nullopt, 0});
}

Result<net::Reply> get_mod_file(const ApiClient& api, int64_t mod_id, std::string_view relative_path,
                                uint64_t start_offset, std::function<bool()> abort) {
  std::string escaped;
  for (;;) {
    size_t slash = relative_path.find('/');
    escaped += url_encode_component(relative_path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    escaped += '/';
    relative_path.remove_prefix(slash + 1);
  }
  return send_request(api, endpoints::mod_file,
                      {fmt::format("/mods/{}/files/{}", mod_id, escaped), std::nullopt, start_offset, std::move(abort)});
}

Status post_logout(const ApiClient& api) {
  auto reply = send_request(api, endpoints::logout, {"/logout", std::nullopt, 0});
  if (!reply) return fail(std::move(reply.error()));
  auto checked = check_response(std::move(*reply), endpoints::logout.what);
  if (!checked) return fail(std::move(checked.error()));
  return {};
}

}  // namespace orvex
