#include "support/fake_panel.h"

#include <gtest/gtest.h>

#include <map>

#include "net/http_client.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::FakePanel;
using testing::FakePanelOptions;
using testing::RouteScript;

struct Answer {
  int status = 0;
  std::string body;
  std::string url;
};

class FakePanelTest : public ::testing::Test {
 protected:
  Answer call(const std::string& method, const std::string& url, std::optional<std::string> token,
              std::optional<std::string> json = std::nullopt) {
    net::Request r;
    r.method = method;
    r.url = url;
    r.bearer = std::move(token);
    r.time_limit = 60s;
    if (json) r.json(*json);
    auto reply = client->send(std::move(r));
    if (!reply) throw std::runtime_error(reply.error().full_text());
    auto body = reply->read_all();
    if (!body) throw std::runtime_error(body.error().full_text());
    return {reply->status(), *body, reply->url()};
  }

  std::shared_ptr<net::HttpClient> client = net::HttpClient::create().value();
};

std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> out;
  auto q = target.find('?');
  if (q == std::string::npos) return out;
  std::string rest = target.substr(q + 1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t amp = rest.find('&', start);
    std::string pair = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    auto eq = pair.find('=');
    out[pair.substr(0, eq)] = eq == std::string::npos ? "" : testing::percent_decode(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

TEST(FakePanelHelpers, Base64UrlAndDigestFollowPkce) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(testing::base64url(testing::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(testing::base64url("f"), "Zg");
  EXPECT_EQ(testing::base64url("fo"), "Zm8");
  EXPECT_EQ(testing::base64url("foo"), "Zm9v");
  EXPECT_EQ(testing::base64url("\xfb\xff"), "-_8");
  EXPECT_EQ(testing::percent_decode("a%20b%2Fc%zz%4"), "a b/c%zz%4");
}

TEST_F(FakePanelTest, ChecksTheBearerToken) {
  FakePanel panel;
  struct Case {
    std::string method, path;
    std::optional<std::string> token;
    int status;
  } cases[] = {
      {"GET", "/info", std::nullopt, 200},
      {"GET", "/me", std::nullopt, 401},
      {"GET", "/me", "wrong", 401},
      {"GET", "/me", panel.token(), 200},
      {"GET", "/servers", std::nullopt, 401},
      {"GET", "/servers", panel.token(), 200},
      {"PUT", "/me/steam", panel.token(), 204},
      {"GET", "/nowhere", panel.token(), 404},
      {"GET", "/mods/1/files/missing.pbo", panel.token(), 404},
  };
  for (const auto& c : cases) {
    auto a = call(c.method, panel.api() + c.path, c.token, c.method == "PUT" ? std::optional<std::string>("{}") : std::nullopt);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
  }
  EXPECT_EQ(call("GET", panel.api() + "/me", std::nullopt).body, R"({"error":"unauthenticated"})");

  // Sign-out revokes the token it was sent with.
  panel.add_token("second");
  EXPECT_EQ(call("POST", panel.api() + "/logout", "second").status, 204);
  EXPECT_EQ(call("GET", panel.api() + "/me", "second").status, 401);
  EXPECT_EQ(call("GET", panel.api() + "/me", panel.token()).status, 200);
}

TEST_F(FakePanelTest, ServesRecordsAndRecordsRequests) {
  FakePanel panel;
  panel.set_servers({{"community", "Alpha"}, {"servers", {{{"id", 4}, {"name", "Main"}}}}});
  panel.set_manifest(-3, {{"id", -3}, {"files", nlohmann::json::array()}});
  panel.set_mission(12, "a/b.Altis.pbo", "mission bytes");
  panel.set_json("GET", "/teamspeak", {{"linked", false}}, 200);
  panel.set_json("POST", "/radio/report", nlohmann::json::object(), 405);

  EXPECT_EQ(nlohmann::json::parse(call("GET", panel.api() + "/servers", panel.token()).body)["community"], "Alpha");
  EXPECT_EQ(nlohmann::json::parse(call("GET", panel.api() + "/mods/-3/manifest", panel.token()).body)["id"], -3);
  EXPECT_EQ(call("GET", panel.api() + "/sessions/12/missions/a%2Fb.Altis.pbo", panel.token()).body, "mission bytes");
  EXPECT_EQ(call("GET", panel.api() + "/sessions/12/missions/a/b.Altis.pbo", panel.token()).status, 404);
  EXPECT_EQ(call("GET", panel.api() + "/teamspeak", panel.token()).body, R"({"linked":false})");
  EXPECT_EQ(call("POST", panel.api() + "/radio/report", panel.token(), "{}").status, 405);

  auto posted = call("POST", panel.api() + "/me/getting-started", panel.token(), R"({"checks":{"arma":false}})");
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(panel.posted_checks(), nlohmann::json({{"arma", false}}));

  auto seen = panel.requests_to("/me/getting-started");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"checks":{"arma":false}})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(panel.requests().size(), 7u);
  panel.clear_requests();
  EXPECT_TRUE(panel.requests().empty());
}

TEST_F(FakePanelTest, ModFilesByEscapedPath) {
  FakePanel panel;
  panel.set_mod_file(5, "a b/c#d.pbo", "abc");
  EXPECT_EQ(call("GET", panel.api() + "/mods/5/files/a%20b/c%23d.pbo", panel.token()).body, "abc");
  EXPECT_EQ(call("GET", panel.api() + "/mods/5/files/a%20b%2Fc%23d.pbo", panel.token()).body, "abc");
  EXPECT_EQ(call("GET", panel.api() + "/mods/6/files/a%20b/c%23d.pbo", panel.token()).status, 404);
}

TEST_F(FakePanelTest, ScriptsApplyForTheirCountThenTheRouteIsNormalAgain) {
  FakePanel panel;
  panel.script("GET", "/servers", RouteScript{.status = 500, .body = R"({"error":"down"})", .times = 2});
  panel.script_path("*", "/plain", RouteScript{.status = 418, .body = "teapot", .content_type = "text/plain"});
  EXPECT_EQ(call("GET", panel.api() + "/servers", panel.token()).status, 500);
  EXPECT_EQ(call("GET", panel.api() + "/servers", panel.token()).body, R"({"error":"down"})");
  EXPECT_EQ(call("GET", panel.api() + "/servers", panel.token()).status, 200);
  EXPECT_EQ(call("GET", panel.base() + "/plain", std::nullopt).status, 418);
  EXPECT_EQ(call("DELETE", panel.base() + "/plain", std::nullopt).body, "teapot");
  panel.clear_scripts();
  EXPECT_EQ(call("GET", panel.base() + "/plain", std::nullopt).status, 404);
}

TEST_F(FakePanelTest, BrowserSignInWithAProofKey) {
  FakePanel panel;
  FakePanel listener;  // stands in for the launcher's callback listener
  panel.set_player({{"id", 42}, {"name", "Ana"}, {"avatar", nullptr}});
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  const std::string redirect = listener.base() + "/callback";
  auto sso = [&](const std::string& method, const std::string& state) {
    return panel.api() + "/auth/sso?redirect_uri=" + "http%3A%2F%2F127.0.0.1%3A" + std::to_string(listener.port()) +
           "%2Fcallback&code_challenge=" + challenge + "&code_challenge_method=" + method + "&state=" + state;
  };

  // The browser lands on the listener with a code and the state.
  auto page = call("GET", sso("S256", "st-1"), std::nullopt);
  EXPECT_EQ(page.url.substr(0, redirect.size()), redirect);
  auto landed = listener.requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].path, "/callback");
  auto q = query_of(landed[0].target);
  EXPECT_EQ(q["state"], "st-1");
  ASSERT_FALSE(q["code"].empty());
  EXPECT_EQ(panel.issued_codes(), std::vector<std::string>{q["code"]});

  auto body = [](const std::string& code, const std::string& v) {
    return nlohmann::json{{"code", code}, {"code_verifier", v}}.dump();
  };
  // A wrong verifier is refused and uses the code up.
  auto wrong = call("POST", panel.api() + "/auth/token", std::nullopt, body(q["code"], verifier + "x"));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(nlohmann::json::parse(wrong.body)["error"], "the code verifier doesn't match the challenge");
  EXPECT_EQ(call("POST", panel.api() + "/auth/token", std::nullopt, body(q["code"], verifier)).status, 400);

  // The right verifier gets a token that the panel then accepts.
  call("GET", sso("S256", "st-2"), std::nullopt);
  auto code = query_of(listener.requests().back().target)["code"];
  auto good = call("POST", panel.api() + "/auth/token", std::nullopt, body(code, verifier));
  ASSERT_EQ(good.status, 200) << good.body;
  auto token_resp = nlohmann::json::parse(good.body);
  EXPECT_EQ(token_resp["player"]["name"], "Ana");
  EXPECT_TRUE(token_resp["expires_at"].is_number_integer());
  std::string token = token_resp["token"];
  EXPECT_EQ(call("GET", panel.api() + "/me", token).status, 200);
  EXPECT_EQ(call("POST", panel.api() + "/auth/token", std::nullopt, body(code, verifier)).status, 400) << "one use";

  // Without a browser: the same page, answered in place.
  auto direct = panel.sign_in_redirect(sso("S256", "st+5"));
  EXPECT_EQ(direct.substr(0, redirect.size() + 1), redirect + "?");
  auto direct_q = query_of(direct);
  EXPECT_EQ(direct_q["state"], "st 5");
  auto direct_token = call("POST", panel.api() + "/auth/token", std::nullopt, body(direct_q["code"], verifier));
  EXPECT_EQ(direct_token.status, 200);
  EXPECT_THROW(panel.sign_in_redirect(sso("plain", "st-6")), std::runtime_error);
  EXPECT_THROW(panel.sign_in_redirect("http://elsewhere/auth/sso?state=1"), std::runtime_error);

  // Only S256 is accepted; a refusing panel sends the browser back with an error.
  EXPECT_EQ(call("GET", sso("plain", "st-3"), std::nullopt).status, 400);
  panel.set_sign_in_approves(false);
  call("GET", sso("S256", "st-4"), std::nullopt);
  auto refused = query_of(listener.requests().back().target);
  EXPECT_EQ(refused["error"], "access_denied");
  EXPECT_EQ(refused["state"], "st-4");
  EXPECT_FALSE(refused.contains("code"));
}

TEST_F(FakePanelTest, ServesHttpsWithItsOwnAuthority) {
  FakePanel panel(FakePanelOptions{.https = true});
  EXPECT_EQ(panel.base().substr(0, 8), "https://");
  EXPECT_NE(panel.ca_pem().find("BEGIN CERTIFICATE"), std::string::npos);
  client = net::HttpClient::create({.extra_ca_pem = panel.ca_pem()}).value();
  EXPECT_EQ(call("GET", panel.api() + "/info", std::nullopt).status, 200);
}

}  // namespace
}  // namespace orvex
