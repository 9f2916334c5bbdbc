// The API client against the fake panel: status checks, endpoints, time limits and contexts.
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/info.h"
#include "api/servers.h"
#include "support/fake_panel.h"
#include "support/loopback.h"

namespace orvex {
namespace {

using testing::FakePanel;
using testing::RouteScript;

std::shared_ptr<net::HttpClient> http() {
  auto c = net::HttpClient::create(api_client_options());
  EXPECT_TRUE(c);
  return *c;
}

class ApiClientTest : public ::testing::Test {
 protected:
  FakePanel panel;
  ApiClient api = new_api_client(http(), panel.base(), panel.token());
};

TEST_F(ApiClientTest, CheckResponseAndErrorDetail) {
  struct Case {
    int status;
    std::string body, content_type;
    std::string error;   // empty: passes
    std::string detail;  // what error_detail gives for the body
  };
  const std::vector<Case> cases = {
      {200, R"({"ok":1})", "application/json", "", R"({"ok":1})"},
      {204, "", "application/json", "", ""},
      {401, R"({"error":"token expired"})", "application/json", std::string(kUnauthorizedText), "token expired"},
      {404, R"({"error":"nope"})", "application/json",
       "the server list isn't available (the launcher may be turned off on this server)", "nope"},
      {500, R"({"error":"database down","code":7})", "application/json",
       "loading the server list failed: HTTP 500 database down", "database down"},
      {500, "plain failure\n", "text/plain", "loading the server list failed: HTTP 500 plain failure\n",
       "plain failure\n"},
      {500, "", "text/plain", "loading the server list failed: HTTP 500 ", ""},
      {502, R"({"error":5})", "application/json", R"(loading the server list failed: HTTP 502 {"error":5})",
       R"({"error":5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    RouteScript s;
    s.status = c.status;
    s.body = c.body;
    s.content_type = c.content_type;
    panel.script("GET", "/servers", s);
    auto reply = send_request(api, endpoints::servers, {"/servers", std::nullopt, 0});
    ASSERT_TRUE(reply) << reply.error().full_text();
    auto checked = check_response(std::move(*reply), "the server list");
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << checked.error().full_text();
      EXPECT_EQ(*checked->read_all(), c.body);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().full_text(), c.error);
      EXPECT_EQ(checked.error().is_unauthorized(), c.status == 401);
    }
    auto again = send_request(api, endpoints::servers, {"/servers", std::nullopt, 0});
    ASSERT_TRUE(again);
    EXPECT_EQ(error_detail(*again), c.detail);
    panel.clear_scripts();
  }
}

TEST_F(ApiClientTest, RequestsCarryTheTokenAndTheBase) {
  auto trailing = new_api_client(api.http, panel.base() + "///", std::string("tok"));
  EXPECT_EQ(trailing.base, panel.base());
  auto keeps = new_api_client(api.http, "https://X.example/a//b/", std::nullopt);
  EXPECT_EQ(keeps.base, "https://X.example/a//b");

  ASSERT_TRUE(put_me_steam(api, "76561198000000001"));
  auto sent = panel.requests_to("/me/steam");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].body, R"({"steam_id":"76561198000000001"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + panel.token());
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("User-Agent"), "orvex-launcher/1.0.0");

  ApiClient anonymous = new_api_client(api.http, panel.base(), std::nullopt);
  panel.clear_requests();
  EXPECT_FALSE(put_me_steam(anonymous, "1"));
  ASSERT_EQ(panel.requests().size(), 1u);
  EXPECT_EQ(panel.requests()[0].header("Authorization"), std::nullopt);
}

TEST_F(ApiClientTest, SteamAccountTreats404AsSuccess) {
  panel.set_json("PUT", "/me/steam", {{"error", "no such route"}}, 404);
  EXPECT_TRUE(put_me_steam(api, "1"));
  panel.set_json("PUT", "/me/steam", {{"error", "bad id"}}, 422);
  auto r = put_me_steam(api, "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "loading your Steam account failed: HTTP 422 bad id");
}

TEST_F(ApiClientTest, ModFileAndMissionPathsAreEscaped) {
  panel.set_mod_file(7, "a b/c#d.pbo", "0123456789");
  auto whole = get_mod_file(api, 7, "a b/c#d.pbo", 0);
  ASSERT_TRUE(whole) << whole.error().full_text();
  EXPECT_EQ(whole->status(), 200);
  EXPECT_EQ(*whole->read_all(), "0123456789");
  auto rest = get_mod_file(api, 7, "a b/c#d.pbo", 4);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status(), 206);
  EXPECT_EQ(*rest->read_all(), "456789");
  auto past = get_mod_file(api, 7, "a b/c#d.pbo", 1024);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status(), 416);  // raw reply: the caller decides

  auto sent = panel.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, std::string(testing::kApiRoot) + "/mods/7/files/a%20b/c%23d.pbo");
  EXPECT_EQ(sent[0].header("Range"), std::nullopt);
  EXPECT_EQ(sent[2].header("Range"), "bytes=1024-");

  panel.clear_requests();
  auto neg = get_mod_file(api, -3, "x//y", 0);
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->status(), 404);
  EXPECT_EQ(panel.requests()[0].target, std::string(testing::kApiRoot) + "/mods/-3/files/x//y");

  panel.set_mission(12, "op/one.Altis.pbo", "mission");
  auto mission = get_session_mission(api, 12, "op/one.Altis.pbo");
  ASSERT_TRUE(mission);
  EXPECT_EQ(panel.requests().back().target,
            std::string(testing::kApiRoot) + "/sessions/12/missions/op%2Fone.Altis.pbo");
  EXPECT_EQ(url_encode_component("a é@_~-.+"), "a%20%C3%A9@_~-.%2B");
}

TEST_F(ApiClientTest, TransportFailuresGetTheReachContextWhereTheTableSaysSo) {
  ApiClient down = new_api_client(api.http, "http://127.0.0.1:" + std::to_string(testing::closed_port()),
                                   std::string("t"));
  std::string reach = "couldn't reach " + down.base + ": ";
  auto steam = put_me_steam(down, "1");
  ASSERT_FALSE(steam);
  EXPECT_TRUE(steam.error().full_text().starts_with(reach)) << steam.error().full_text();
  auto mission = get_session_mission(down, 1, "m.pbo");
  ASSERT_FALSE(mission);
  EXPECT_TRUE(mission.error().full_text().starts_with(reach));
  auto logout = post_logout(down);
  ASSERT_FALSE(logout);
  EXPECT_FALSE(logout.error().full_text().starts_with("couldn't reach")) << logout.error().full_text();
  auto file = get_mod_file(down, 1, "a", 0);
  ASSERT_FALSE(file);
  EXPECT_FALSE(file.error().full_text().starts_with("couldn't reach"));
}

TEST_F(ApiClientTest, BodiesAreReadOnlyUpToTheirLimit) {
  struct Case {
    int status;
    size_t size;
    std::string error;
  };
  const std::vector<Case> cases = {
      {200, kRecordBodyLimit + 1, "the reply is larger than 16 MiB"},
      {500, kErrorBodyLimit + 1, "loading the community info failed: HTTP 500 the reply is larger than 64 KiB"},
      {500, kErrorBodyLimit, "loading the community info failed: HTTP 500 " + std::string(kErrorBodyLimit, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    RouteScript s;
    s.status = c.status;
    s.body = std::string(c.size, ' ');
    panel.script("GET", "/info", s);
    auto info = get_info(api);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().full_text(), c.error);
    panel.clear_scripts();
  }
}

// A reply within its text limit can still hold more small values than the launcher keeps.
TEST_F(ApiClientTest, RepliesOfTooManyValuesAreRefused) {
  std::string zeros = "[0";
  while (zeros.size() < 2 * json::parsed_size_limit(kRecordBodyLimit) / sizeof(json::Value)) zeros += ",0";
  zeros += "]";
  ASSERT_LT(zeros.size(), kRecordBodyLimit);
  RouteScript s;
  s.status = 200;
  s.body = zeros;
  panel.script("GET", "/info", s);
  panel.script("GET", "/servers", s);
  const std::string refused =
      "error decoding response body: too large to read: the values would take more than 128 MiB of memory";
  auto info = get_info(api);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().full_text(), refused);
  auto servers = get_servers(api);
  ASSERT_FALSE(servers);
  EXPECT_EQ(servers.error().full_text(), refused);
}

TEST_F(ApiClientTest, ABodyCutOffAfterTheHeadersReadsAsUnreachable) {
  RouteScript s;
  s.close_after = 3;
  panel.script("GET", "/info", s);
  auto info = get_info(api);
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().full_text().starts_with("couldn't reach " + api.base + ": ")) << info.error().full_text();
}

TEST_F(ApiClientTest, TeamSpeakLinkingReportsAnUnreachableCommunityExceptWhenUnlinking) {
  // Reading and confirming the link report an unreachable community; deleting it does not.
  ApiClient down = new_api_client(api.http, "http://127.0.0.1:" + std::to_string(testing::closed_port()),
                                   std::string("t"));
  struct Case {
    const Endpoint* endpoint;
    bool reach;
  };
  const Case cases[] = {
      {&endpoints::teamspeak, true},
      {&endpoints::teamspeak_confirm, true},
      {&endpoints::teamspeak_unlink, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint->method) + " " + std::string(c.endpoint->path));
    auto reply = send_request(down, *c.endpoint, {std::string(c.endpoint->path), std::nullopt, 0});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().full_text().starts_with("couldn't reach " + down.base + ": "), c.reach)
        << reply.error().full_text();
  }
}

TEST_F(ApiClientTest, LogoutEndsTheSignInAtTheCommunity) {
  ASSERT_TRUE(post_logout(api));
  EXPECT_EQ(panel.requests_to("/logout").at(0).body, "");
  auto again = post_logout(api);  // the token was revoked
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_unauthorized());
}

}  // namespace
}  // namespace orvex
