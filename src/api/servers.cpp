#include "api/servers.h"

namespace orvex {
std::optional<UpdateRequest> read_update_request(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const json::Value* version = v.find("version");
  const json::Value* requested_at = v.find("requested_at");
  if (!version || !requested_at || version->type != json::Type::string ||
      requested_at->type != json::Type::string)
    return std::nullopt;
  return UpdateRequest{version->string, requested_at->string};
}

std::optional<std::string> read_optional_text(const json::Value& v) {
  if (v.type != json::Type::string) return std::nullopt;
  return v.string;
}

Status read(const json::Value& v, Lenient<UpdateRequest>& out) {
  out.value = read_update_request(v);
  return {};
}

Status read(const json::Value& v, Lenient<std::string>& out) {
  out.value = read_optional_text(v);
  return {};
}

Result<ServersResp> read_servers_resp(std::string_view body) { return json::parse_as<ServersResp>(body); }

Result<ServersResp> get_servers(const ApiClient& api, std::function<bool()> abort) {
  return fetch_json<ServersResp>(api, endpoints::servers, {"/servers", std::nullopt, 0, std::move(abort)}, true);
}

ServersResp clone_servers_resp(const ServersResp& resp) { return resp; }

std::string servers_view_json(const ServersResp& resp) {
  json::Writer w;
  w.begin_object();
  w.key("community");
  w.string(resp.community);
  w.key("servers");
  w.begin_array();
  for (const Server& s : resp.servers) {
    bool shared = s.password && !s.password->empty();
    Server view = s;
    view.password.reset();
    if (view.teamspeak) view.teamspeak->password.reset();
    w.begin_object();
    // Only texts, numbers and booleans: writing cannot fail.
    (void)json::write_members(w, view);
    w.key("password_shared");
    w.boolean(shared);
    w.end_object();
  }
  w.end_array();
  w.key("help_url");
  (void)json::write(w, resp.help_url);
  w.key("update_request");
  (void)json::write(w, resp.update_request.value);
  w.end_object();
  return w.take();
}

}  // namespace orvex
