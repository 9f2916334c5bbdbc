// Which server a join link means, and whether it was made for this community.
#include <gtest/gtest.h>

#include "api/join_target.h"

namespace orvex {
namespace {

using Opt = std::optional<std::string>;

TEST(JoinLinkCommunity, HostAndSubDomains) {
  struct Case {
    Opt community;
    std::string address;
    bool matches;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "not even a url", true},
      {"foo.example", "https://panel.foo.example", true},
      {"panel.foo.example", "https://foo.example/", true},
      {"foo.example", "https://FOO.Example:8443/x", true},
      {"foo.example", "https://foo.example", true},
      {"bar.example", "https://panel.foo.example", false},
      {"oo.example", "https://foo.example", false},
      {"foo.example", "not a url", false},
      {"foo.example", "file:///foo.example", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(join_link_community_matches(JoinLink{std::nullopt, "1", c.community}, c.address), c.matches)
        << c.community.value_or("(none)") << " at " << c.address;
}

Server server(int64_t id, std::string name) {
  Server s;
  s.id = id;
  s.name = std::move(name);
  return s;
}

Session session(std::string remote_id, std::optional<int64_t> server_id, Opt title) {
  Session s;
  s.remote_id = std::move(remote_id);
  s.server_id = server_id;
  s.title = std::move(title);
  return s;
}

TEST(JoinLinkServer, SessionThenIdThenName) {
  const std::vector<Server> servers = {server(5, "12"), server(12, "Twelve"), server(7, "Main")};
  const std::vector<Session> sessions = {session("op-1", 7, "Evening Op"), session("op-2", 99, "Gone"),
                                         session("op-1", 5, "Second with the same id"),
                                         session("op-3", std::nullopt, std::nullopt)};
  struct Case {
    Opt session, server;
    std::optional<int64_t> id;
    Opt title;
  };
  const std::vector<Case> cases = {
      {"op-1", "12", 7, "Evening Op"},          // the session decides over `server`
      {"unknown", "12", 12, std::nullopt},      // the id wins over a server named 12
      {std::nullopt, "main", 7, std::nullopt},  // names ignore ASCII case
      {"op-2", "Twelve", 12, "Gone"},           // the session's server isn't listed
      {"op-3", "7", 7, std::nullopt},           // a session without a server
      {"op-2", std::nullopt, std::nullopt, "Gone"},
      {std::nullopt, "Mai", std::nullopt, std::nullopt},
      {std::nullopt, "012", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string what = c.session.value_or("-") + "/" + c.server.value_or("-");
    JoinLink link{c.session, c.server, std::nullopt};
    EXPECT_EQ(match_join_link_server(link, sessions, servers), c.id) << what;
    EXPECT_EQ(join_session_title(link, sessions), c.title) << what;
  }
  EXPECT_EQ(match_join_link_server(JoinLink{"op-1", "Twelve", std::nullopt}, {}, servers), 12);
}

}  // namespace
}  // namespace orvex
