#include "api/sessions.h"

namespace orvex {

Result<SessionsResp> read_sessions_resp(std::string_view body) { return json::parse_as<SessionsResp>(body); }

Result<SessionsResp> get_sessions(const ApiClient& api) {
  auto reply = send_request(api, endpoints::sessions, {"/sessions", std::nullopt, 0});
  if (!reply) return fail(std::move(reply.error()));
  if (reply->status() == 404) return SessionsResp{};
  auto checked = check_response(std::move(*reply), endpoints::sessions.what);
  if (!checked) return fail(std::move(checked.error()));
  auto body = checked->read_all();
  if (!body) return fail(std::move(body.error().context("error decoding response body")));
  return with_context(read_sessions_resp(*body), "error decoding response body");
}

void clear_cached_marks(std::vector<Session>& sessions) {
  for (Session& s : sessions)
    for (SessionMission& m : s.missions) m.cached.reset();
}

}  // namespace orvex
