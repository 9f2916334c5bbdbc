#pragma once
// The community's game servers: the records of GET /servers, their strict readers with the
// two lenient members of the reply, the request, and the copy the page receives (no
// passwords in it).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "base/error.h"
#include "base/json.h"

namespace orvex {

struct Dlc {
  std::string folder;
  std::string name;
  std::optional<uint32_t> app_id;
};

struct ServerMod {
  int64_t id = 0;
  std::string name;
  std::string folder;
  int64_t size = 0;
  bool downloadable = false;
  std::optional<std::string> workshop_url;
  std::optional<std::string> version;
};

struct TeamSpeak {
  std::string host;
  uint16_t port = 0;
  std::optional<std::string> password;
};

struct Server {
  int64_t id = 0;
  std::string name;
  std::string hostname;
  std::string host;
  uint16_t port = 0;
  std::optional<std::string> password;
  bool has_password = false;
  std::string state;
  std::string mission;
  std::optional<uint32_t> max_players;
  bool battleye = false;
  std::vector<Dlc> creator_dlcs;
  std::vector<ServerMod> mods;
  std::optional<TeamSpeak> teamspeak;
};

struct UpdateRequest {
  std::string version;
  std::string requested_at;
};

// A member read leniently: a value of the wrong shape is absent instead of an error; only
// JSON that is not well-formed fails, and that fails the whole body before any record is read.
template <class T>
struct Lenient {
  std::optional<T> value;
};

struct ServersResp {
  std::string community;
  std::vector<Server> servers;
  Lenient<UpdateRequest> update_request;
  // The staff's request for the player's logs; never sent to the page.
  Lenient<std::string> logs_request;
  std::optional<std::string> help_url;
};

// An object whose `version` and `requested_at` are both strings; anything else is absent.
std::optional<UpdateRequest> read_update_request(const json::Value& v);
// A string (the empty one included); anything else is absent.
std::optional<std::string> read_optional_text(const json::Value& v);

Status read(const json::Value& v, Lenient<UpdateRequest>& out);
Status read(const json::Value& v, Lenient<std::string>& out);

Result<ServersResp> read_servers_resp(std::string_view body);

// GET /servers. Keeps nothing.
// `abort` ends the wait with the cancelled error.
Result<ServersResp> get_servers(const ApiClient& api, std::function<bool()> abort = {});

// A full copy, the staff's log request included.
ServersResp clone_servers_resp(const ServersResp& resp);

// The page's copy: both passwords null, `password_shared` added, the log request left out.
std::string servers_view_json(const ServersResp& resp);

}  // namespace orvex

template <>
struct orvex::json::Record<orvex::Dlc> {
  using T = orvex::Dlc;
  static constexpr std::string_view name = "struct Dlc";
  static constexpr auto fields = std::make_tuple(json::field("folder", &T::folder), json::field("name", &T::name),
                                                 json::field("app_id", &T::app_id));
};

template <>
struct orvex::json::Record<orvex::ServerMod> {
  using T = orvex::ServerMod;
  static constexpr std::string_view name = "struct ServerMod";
  static constexpr auto fields = std::make_tuple(
      json::field("id", &T::id), json::field("name", &T::name), json::field("folder", &T::folder),
      json::field_default("size", &T::size), json::field("downloadable", &T::downloadable),
      json::field("workshop_url", &T::workshop_url), json::field("version", &T::version));
};

template <>
struct orvex::json::Record<orvex::TeamSpeak> {
  using T = orvex::TeamSpeak;
  static constexpr std::string_view name = "struct TeamSpeak";
  static constexpr auto fields = std::make_tuple(json::field("host", &T::host), json::field("port", &T::port),
                                                 json::field("password", &T::password));
};

template <>
struct orvex::json::Record<orvex::Server> {
  using T = orvex::Server;
  static constexpr std::string_view name = "struct Server";
  static constexpr auto fields = std::make_tuple(
      json::field("id", &T::id), json::field("name", &T::name), json::field_default("hostname", &T::hostname),
      json::field("host", &T::host), json::field("port", &T::port), json::field("password", &T::password),
      json::field_default("has_password", &T::has_password), json::field("state", &T::state),
      json::field_default("mission", &T::mission), json::field("max_players", &T::max_players),
      json::field_default("battleye", &T::battleye), json::field_default("creator_dlcs", &T::creator_dlcs),
      json::field_default("mods", &T::mods), json::field("teamspeak", &T::teamspeak));
};

template <>
struct orvex::json::Record<orvex::UpdateRequest> {
  using T = orvex::UpdateRequest;
  static constexpr std::string_view name = "struct UpdateRequest";
  static constexpr auto fields =
      std::make_tuple(json::field("version", &T::version), json::field("requested_at", &T::requested_at));
};

template <>
struct orvex::json::Record<orvex::ServersResp> {
  using T = orvex::ServersResp;
  static constexpr std::string_view name = "struct ServersResp";
  static constexpr auto fields = std::make_tuple(
      json::field("community", &T::community), json::field("servers", &T::servers),
      json::field_default("update_request", &T::update_request),
      json::field_default("logs_request", &T::logs_request), json::field("help_url", &T::help_url));
};
