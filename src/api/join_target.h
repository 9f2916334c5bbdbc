#pragma once
// Which of the community's servers a join link means.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/servers.h"
#include "api/sessions.h"
#include "base/json.h"
#include "state/join_link_record.h"

namespace orvex {

struct JoinTarget {
  int64_t server_id = 0;
  std::optional<std::string> session_title;
};

// A link without a community fits every address; otherwise the address's host (lower-cased)
// equals the community, is a sub-domain of it, or has it as a sub-domain.
bool join_link_community_matches(const JoinLink& link, std::string_view address);

// The session's server when it is listed, else the server whose id is the link's `server` in
// decimal, else the server with that name ignoring ASCII case.
std::optional<int64_t> match_join_link_server(const JoinLink& link, const std::vector<Session>& sessions,
                                              const std::vector<Server>& servers);

// The title of the first session with the link's session id.
std::optional<std::string> join_session_title(const JoinLink& link, const std::vector<Session>& sessions);

}  // namespace orvex

template <>
struct orvex::json::Record<orvex::JoinTarget> {
  using T = orvex::JoinTarget;
  static constexpr std::string_view name = "struct JoinTarget";
  static constexpr auto fields =
      std::make_tuple(json::field("server_id", &T::server_id), json::field("session_title", &T::session_title));
};
