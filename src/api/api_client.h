#pragma once
// The community's HTTPS API: the client record, the endpoint table, the status check that
// turns a reply into a value or a readable error, and the small endpoints.

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "net/http_client.h"

namespace orvex {

struct ApiClient {
  std::string base;  // the community address without trailing "/"
  std::optional<std::string> token;
  std::shared_ptr<net::HttpClient> http;
};

inline constexpr std::string_view kApiPath = "/api/launcher/v1";

// How much of a reply is read into memory: an error's body, a JSON record, a mod's file list.
// A reply read as JSON may take json::parsed_size_limit of its limit once parsed.
inline constexpr uint64_t kErrorBodyLimit = 64ull << 10;
inline constexpr uint64_t kRecordBodyLimit = 16ull << 20;
inline constexpr uint64_t kManifestBodyLimit = 128ull << 20;

// One endpoint of the community API.
struct Endpoint {
  std::string_view method;
  std::string_view path;  // as documented; variable parts in braces
  std::optional<std::chrono::milliseconds> limit;
  std::string_view what;  // the thing loaded, in the player's words; empty for raw replies
  bool reach_context;     // a transport failure reads "couldn't reach {base}: ..."
  // A body read whole past this fails; raw replies are streamed by their readers instead.
  uint64_t body_limit = kRecordBodyLimit;
};

namespace endpoints {
using std::chrono::seconds;
inline constexpr Endpoint info{"GET", "/info", seconds(20), "the community info", true};
inline constexpr Endpoint auth_token{"POST", "/auth/token", seconds(30), "", true};
inline constexpr Endpoint me{"GET", "/me", seconds(20), "your profile", true};
inline constexpr Endpoint logout{"POST", "/logout", seconds(15), "sign-out", false};
inline constexpr Endpoint me_steam{"PUT", "/me/steam", seconds(15), "your Steam account", true};
inline constexpr Endpoint servers{"GET", "/servers", seconds(30), "the server list", true};
inline constexpr Endpoint sessions{"GET", "/sessions", seconds(20), "today's sessions", true};
inline constexpr Endpoint session_mission{"GET", "/sessions/{id}/missions/{file}", seconds(600), "", true};
inline constexpr Endpoint mod_manifest{"GET", "/mods/{id}/manifest", seconds(900), "the mod's file list", true,
                                       kManifestBodyLimit};
inline constexpr Endpoint mod_file{"GET", "/mods/{id}/files/{path}", std::nullopt, "", false};
inline constexpr Endpoint getting_started{"GET", "/me/getting-started", seconds(45),
                                          "your Getting started checklist", true};
inline constexpr Endpoint getting_started_post{"POST", "/me/getting-started", seconds(45),
                                               "your Getting started checklist", true};
inline constexpr Endpoint teamspeak{"GET", "/teamspeak", seconds(20), "TeamSpeak linking", true};
inline constexpr Endpoint teamspeak_link{"POST", "/teamspeak/link", seconds(20), "TeamSpeak linking", true};
inline constexpr Endpoint teamspeak_confirm{"POST", "/teamspeak/link/confirm", seconds(30),
                                            "TeamSpeak linking", true};
inline constexpr Endpoint teamspeak_unlink{"DELETE", "/teamspeak/link", seconds(30), "TeamSpeak linking", false};
inline constexpr Endpoint teamspeak_online{"GET", "/teamspeak/online", seconds(20),
                                           "the TeamSpeak client list", true};
inline constexpr Endpoint logs{"POST", "/logs", seconds(120), "the log upload", true};
}  // namespace endpoints

// The settings of the shared client and of the fresh ones.
net::ClientOptions api_client_options();

// `base` is the address with every trailing "/" removed; nothing else is changed.
ApiClient new_api_client(std::shared_ptr<net::HttpClient> http, std::string_view address,
                         std::optional<std::string> token);
// A fresh HTTP client for an address that is only being tried; nothing of it is stored.
Result<ApiClient> api_client_for_address(std::string_view address, std::optional<std::string> token);

// Sends one request of `endpoint` to `path` (the endpoint's path with its parts filled in).
struct ApiRequest {
  std::string path;
  std::optional<std::string> json_body;
  uint64_t range_start = 0;
  // Ends a waiting request or body read with the cancelled error when it returns true.
  std::function<bool()> abort = {};
};
Result<net::Reply> send_request(const ApiClient& api, const Endpoint& endpoint, ApiRequest request);

// Reads the whole body within the endpoint's limit. A transfer failing after the headers
// reads like one failing before them ("couldn't reach {base}: ...").
Result<std::string> read_body(const ApiClient& api, const Endpoint& endpoint, net::Reply& reply);

// The reply when its status is 2xx; otherwise the error that explains it (the body is consumed).
Result<net::Reply> check_response(net::Reply reply, std::string_view what);
// The "error" string of a JSON object body, else the whole body (read up to kErrorBodyLimit).
std::string error_detail(net::Reply& reply);

// Sends, checks the status with the endpoint's `what` and reads the body as T. With
// `decode_context` a body that is not a T reads "error decoding response body: ...".
template <class T>
Result<T> fetch_json(const ApiClient& api, const Endpoint& endpoint, ApiRequest request,
                     bool decode_context = false) {
  auto reply = send_request(api, endpoint, std::move(request));
  if (!reply) return fail(std::move(reply.error()));
  auto checked = check_response(std::move(*reply), endpoint.what);
  if (!checked) return fail(std::move(checked.error()));
  auto body = read_body(api, endpoint, *checked);
  if (!body) return fail(std::move(body.error()));
  auto value = json::parse_as<T>(*body, json::parsed_size_limit(endpoint.body_limit));
  if (!value && decode_context) value.error().context("error decoding response body");
  return value;
}

// Percent-escapes one path segment or query value (letters, digits and "@_~-." stay).
std::string url_encode_component(std::string_view s);

Status put_me_steam(const ApiClient& api, std::string_view steam_id);
Result<net::Reply> get_session_mission(const ApiClient& api, int64_t session_id, std::string_view file);
Result<net::Reply> get_mod_file(const ApiClient& api, int64_t mod_id, std::string_view relative_path,
                                uint64_t start_offset, std::function<bool()> abort = {});
Status post_logout(const ApiClient& api);

}  // namespace orvex
