#pragma once
// Today's sessions (GET /sessions): the records, their strict readers and the request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "base/error.h"
#include "base/json.h"

namespace orvex {

struct SessionMission {
  std::optional<std::string> title;
  std::optional<std::string> map;
  std::optional<std::string> briefing;
  std::optional<int64_t> slot_count;
  std::optional<std::string> filename;
  std::optional<bool> installed;
  std::optional<uint64_t> size;
  std::optional<std::string> sha256;
  // Set by the launcher before a reply leaves; whatever the community sent is dropped then.
  std::optional<bool> cached;
};

struct Session {
  int64_t id = 0;
  std::optional<std::string> remote_id;
  std::optional<std::string> title;
  std::string starts_at;
  std::optional<std::string> ends_at;
  std::optional<std::string> shown_until;
  std::optional<std::string> url;
  std::optional<int64_t> server_id;
  std::vector<SessionMission> missions;
  bool attended = false;
};

struct SessionsResp {
  std::string timezone;
  std::vector<Session> sessions;
};

Result<SessionsResp> read_sessions_resp(std::string_view body);

// GET /sessions; a 404 is no sessions. Keeps nothing.
Result<SessionsResp> get_sessions(const ApiClient& api);

// Marks nothing as looked at: every mission's `cached` becomes null.
void clear_cached_marks(std::vector<Session>& sessions);

}  // namespace orvex

template <>
struct orvex::json::Record<orvex::SessionMission> {
  using T = orvex::SessionMission;
  static constexpr std::string_view name = "struct SessionMission";
  static constexpr auto fields = std::make_tuple(
      json::field("title", &T::title), json::field("map", &T::map), json::field("briefing", &T::briefing),
      json::field("slot_count", &T::slot_count), json::field("filename", &T::filename),
      json::field("installed", &T::installed), json::field("size", &T::size), json::field("sha256", &T::sha256),
      json::field("cached", &T::cached));
};

template <>
struct orvex::json::Record<orvex::Session> {
  using T = orvex::Session;
  static constexpr std::string_view name = "struct Session";
  static constexpr auto fields = std::make_tuple(
      json::field("id", &T::id), json::field("remote_id", &T::remote_id), json::field("title", &T::title),
      json::field("starts_at", &T::starts_at), json::field("ends_at", &T::ends_at),
      json::field("shown_until", &T::shown_until), json::field("url", &T::url),
      json::field("server_id", &T::server_id), json::field_default("missions", &T::missions),
      json::field_default("attended", &T::attended));
};

template <>
struct orvex::json::Record<orvex::SessionsResp> {
  using T = orvex::SessionsResp;
  static constexpr std::string_view name = "struct SessionsResp";
  static constexpr auto fields = std::make_tuple(json::field_default("timezone", &T::timezone),
                                                 json::field_default("sessions", &T::sessions));
};
