#include "api/join_target.h"

#include <fmt/format.h>

#include "base/url.h"

namespace orvex {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_sub_domain(std::string_view name, std::string_view of) {
  return name.size() > of.size() && name.ends_with(of) && name[name.size() - of.size() - 1] == '.';
}

const Session* find_session(const std::optional<std::string>& session, const std::vector<Session>& sessions) {
  if (!session) return nullptr;
  for (const Session& s : sessions)
    if (s.remote_id == *session) return &s;
  return nullptr;
}

}  // namespace

bool join_link_community_matches(const JoinLink& link, std::string_view address) {
  const auto& community = link.community;
  if (!community) return true;
  auto url = parse_url(address);
  if (!url || !url->host || url->host->empty()) return false;
  std::string host = *url->host;
  for (char& c : host) c = ascii_lower(c);
  return host == *community || is_sub_domain(host, *community) || is_sub_domain(*community, host);
}

std::optional<int64_t> match_join_link_server(const JoinLink& link, const std::vector<Session>& sessions,
                                              const std::vector<Server>& servers) {
  const auto& server = link.server;
  // Only the first session with that id counts.
  if (const Session* s = find_session(link.session, sessions); s && s->server_id) {
    for (const Server& candidate : servers)
      if (candidate.id == *s->server_id) return candidate.id;
  }
  if (!server) return std::nullopt;
  for (const Server& candidate : servers)
    if (fmt::format("{}", candidate.id) == *server) return candidate.id;
  for (const Server& candidate : servers)
    if (equals_ignoring_ascii_case(candidate.name, *server)) return candidate.id;
  return std::nullopt;
}

std::optional<std::string> join_session_title(const JoinLink& link, const std::vector<Session>& sessions) {
  const Session* s = find_session(link.session, sessions);
  return s ? s->title : std::nullopt;
}

}  // namespace orvex
