// The servers, sessions, Getting started and join-link commands through the dispatcher,
// against the fake panel.

#include <gtest/gtest.h>

#include "support.h"
#include "support/fake_panel.h"

namespace orvex {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::CoreFixture;
using testing::FakePanel;

struct CommunityLists : ::testing::Test {
  FakePanel panel;
  std::unique_ptr<CoreFixture> f;

  void SetUp() override {
    Settings s;
    s.base_url = panel.base();
    f = std::make_unique<CoreFixture>(s);
    ASSERT_TRUE(save_sign_in(panel.base(), panel.token()));
    json locked = {{"id", 3},           {"name", "Locked"},        {"host", "127.0.0.1"},  {"port", 2302},
                   {"state", "running"}, {"password", "hunter2"},    {"has_password", true},
                   {"teamspeak", {{"host", "ts"}, {"port", 9987}, {"password", "voice-secret"}}}};
    panel.set_servers({{"community", "Panel"}, {"servers", {locked}}});
  }
  void TearDown() override { delete_sign_in(panel.base()); }
};

TEST_F(CommunityLists, ServersReachThePageWithoutPasswords) {
  auto a = f->call("servers");
  ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
  EXPECT_EQ(a.text.find("hunter2"), std::string::npos) << a.text;
  EXPECT_EQ(a.text.find("voice-secret"), std::string::npos) << a.text;
  EXPECT_NE(a.text.find(R"("teamspeak":{"host":"ts","port":9987,"password":null},"password_shared":true})"),
            std::string::npos)
      << a.text;
  EXPECT_EQ(f->file_settings().community, "Panel");
  // A second call at once comes from the kept list.
  ASSERT_EQ(f->call("servers").kind, Answer::Kind::ok);
  EXPECT_EQ(panel.requests_to("/servers").size(), 1u);
}

TEST_F(CommunityLists, SessionsAndGettingStarted) {
  panel.set_json("GET", "/sessions", {{"error", "none"}}, 404);
  auto sessions = f->call("sessions");
  ASSERT_EQ(sessions.kind, Answer::Kind::ok) << sessions.text;
  EXPECT_EQ(sessions.text, R"({"timezone":"","sessions":[]})");

  panel.set_getting_started({{"checklist", {{"b", 1}, {"a", 2}}}, {"training_server_id", 3}});
  auto asked = f->call("getting_started", R"({"serverId":null,"report":false})");
  ASSERT_EQ(asked.kind, Answer::Kind::ok) << asked.text;
  EXPECT_EQ(asked.text, R"({"checklist":{"a":2,"b":1},"training_server_id":3})");
  auto reported = f->call("getting_started", R"({"serverId":3,"report":true})");
  ASSERT_EQ(reported.kind, Answer::Kind::ok) << reported.text;
  // Until the local checks exist, every fact is reported false.
  EXPECT_EQ(panel.posted_checks(), json({{"arma", false}, {"mods", false}, {"radio_plugin", false}, {"teamspeak", false}}));
  EXPECT_EQ(f->call("getting_started", R"({"report":"yes"})").kind, Answer::Kind::framework_error);
}

TEST_F(CommunityLists, ResolveJoinLink) {
  auto a = f->call("resolve_join_link", R"({"link":{"session":null,"server":"locked","community":"127.0.0.1"}})");
  ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
  EXPECT_EQ(a.text, R"({"server_id":3,"session_title":null})");
  auto other = f->call("resolve_join_link", R"({"link":{"session":null,"server":"3","community":"bar.example"}})");
  ASSERT_EQ(other.kind, Answer::Kind::error);
  EXPECT_NE(other.text.find("That link is for bar.example"), std::string::npos) << other.text;
  EXPECT_EQ(f->call("resolve_join_link", "{}").kind, Answer::Kind::framework_error);
}

TEST_F(CommunityLists, UnauthorizedListForgetsTheSignIn) {
  panel.script("GET", "/servers", {.status = 401});
  auto a = f->call("servers");
  ASSERT_EQ(a.kind, Answer::Kind::error);
  EXPECT_NE(a.text.find(R"("kind":"unauthorized")"), std::string::npos) << a.text;
  EXPECT_FALSE(load_sign_in(panel.base()));
}

}  // namespace
}  // namespace orvex
