// The TeamSpeak linking commands against the fake panel.
#include "teamspeak/identity_link.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "auth/memory_sign_in.h"
#include "support/fake_panel.h"

namespace orvex::teamspeak {
namespace {

using nlohmann::json;
using orvex::testing::FakePanel;

class IdentityLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvex-tslink-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    orvex::testing::install_memory_sign_in(dir_);
    ASSERT_TRUE(save_sign_in(panel_.base(), panel_.token()));
    Settings s;
    s.base_url = panel_.base();
    s.player = Player{7, "Scout", std::nullopt};
    settings_ = std::make_unique<SettingsStore>(dir_ / "settings.json", s);
    community_ = std::make_unique<CommunityContext>(*settings_);
    community_->delete_sign_in = [this](std::string_view) { ++cleared_; };
  }
  void TearDown() override {
    orvex::testing::forget_memory_sign_in();
    std::filesystem::remove_all(dir_);
  }

  FakePanel panel_;
  std::filesystem::path dir_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<CommunityContext> community_;
  int cleared_ = 0;
};

TEST_F(IdentityLinkTest, StatusReadsAndWritesTheLink) {
  struct Case {
    json answer;
    std::string reply;  // starts with '!' for an expected failure text
  } cases[] = {
      {{{"available", true}}, R"({"available":true,"link":null})"},
      {{{"available", true}, {"link", nullptr}}, R"({"available":true,"link":null})"},
      {{{"extra", 1},
        {"link", {{"linked_at", "2026-01-01"}, {"nickname", "Scout"}, {"ts_uid", "abc="}, {"x", 2}}},
        {"available", false}},
       R"({"available":false,"link":{"ts_uid":"abc=","nickname":"Scout","linked_at":"2026-01-01"}})"},
      {{{"link", nullptr}}, "!error decoding response body: missing field `available`"},
      {{{"available", true}, {"link", {{"ts_uid", "a"}, {"nickname", "n"}}}},
       "!error decoding response body: missing field `linked_at`"},
  };
  for (const Case& c : cases) {
    panel_.set_json("GET", "/teamspeak", c.answer);
    auto status = ts_link_status_blocking(*community_);
    if (c.reply.starts_with('!')) {
      ASSERT_FALSE(status) << c.answer;
      EXPECT_EQ(status.error().kind, CommandErrorKind::error);
      EXPECT_EQ(status.error().message, c.reply.substr(1));
    } else {
      ASSERT_TRUE(status) << status.error().message;
      EXPECT_EQ(ts_link_status_json(*status), c.reply);
    }
  }
  auto sent = panel_.requests_to("/teamspeak");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + panel_.token());
}

TEST_F(IdentityLinkTest, OnlineListKeepsOrderAndSignedIds) {
  panel_.set_json("GET", "/teamspeak/online",
                  json::array({{{"clid", 3}, {"nickname", "b"}, {"away", true}}, {{"nickname", "a"}, {"clid", -1}}}));
  auto list = ts_online_blocking(*community_);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(ts_online_json(*list), R"([{"clid":3,"nickname":"b"},{"clid":-1,"nickname":"a"}])");
  panel_.set_json("GET", "/teamspeak/online", json::array());
  EXPECT_EQ(ts_online_json(*ts_online_blocking(*community_)), "[]");
  for (json bad : {json::object(), json::array({{{"clid", 1.5}, {"nickname", "a"}}}),
                   json::array({{{"clid", 1}}})}) {
    panel_.set_json("GET", "/teamspeak/online", bad);
    auto r = ts_online_blocking(*community_);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message.starts_with("error decoding response body: ")) << r.error().message;
  }
  panel_.set_json("GET", "/teamspeak/online", {{"error", "TeamSpeak is down"}}, 503);
  EXPECT_EQ(ts_online_blocking(*community_).error().message,
            "loading the TeamSpeak client list failed: HTTP 503 TeamSpeak is down");
  panel_.set_json("GET", "/teamspeak/online", json::object(), 404);
  EXPECT_EQ(ts_online_blocking(*community_).error().message,
            "the TeamSpeak client list isn't available (the launcher may be turned off on this server)");
}

TEST_F(IdentityLinkTest, CodeSentConfirmedAndUnlinked) {
  panel_.set_json("POST", "/teamspeak/link", "anything");
  ASSERT_TRUE(ts_send_code_blocking(*community_, -9223372036854775807LL - 1));
  ASSERT_TRUE(ts_send_code_blocking(*community_, 0));
  auto sent = panel_.requests_to("/teamspeak/link");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"clid":-9223372036854775808})");
  EXPECT_EQ(sent[1].body, R"({"clid":0})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

  panel_.set_json("POST", "/teamspeak/link/confirm",
                  {{"available", true}, {"link", {{"ts_uid", "u"}, {"nickname", "Scout"}, {"linked_at", "now"}}}});
  auto confirmed = ts_confirm_code_blocking(*community_, "123456 ");
  ASSERT_TRUE(confirmed) << confirmed.error().message;
  EXPECT_EQ(confirmed->link->nickname, "Scout");
  EXPECT_EQ(panel_.requests_to("/teamspeak/link/confirm").at(0).body, R"({"code":"123456 "})");

  panel_.set_json("POST", "/teamspeak/link/confirm", {{"error", "wrong code"}}, 422);
  EXPECT_EQ(ts_confirm_code_blocking(*community_, "000000").error().message,
            "loading TeamSpeak linking failed: HTTP 422 wrong code");

  panel_.set_json("DELETE", "/teamspeak/link", nullptr, 204);
  EXPECT_TRUE(ts_unlink_blocking(*community_));
  EXPECT_EQ(panel_.requests_to("/teamspeak/link").back().method, "DELETE");
  EXPECT_EQ(cleared_, 0);
}

TEST_F(IdentityLinkTest, UnauthorizedForgetsTheSignIn) {
  panel_.revoke_token(panel_.token());
  using Call = std::function<CommandResult<void>()>;
  auto drop = [](auto r) { return r ? CommandResult<void>() : CommandResult<void>(std::unexpected(r.error())); };
  std::vector<Call> calls = {
      [&] { return drop(ts_link_status_blocking(*community_)); },
      [&] { return drop(ts_online_blocking(*community_)); },
      [&] { return ts_send_code_blocking(*community_, 1); },
      [&] { return drop(ts_confirm_code_blocking(*community_, "1")); },
      [&] { return ts_unlink_blocking(*community_); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(save_sign_in(panel_.base(), panel_.token()));
    settings_->change([](Settings& s) { s.player = Player{7, "Scout", std::nullopt}; });
    int before = cleared_;
    auto r = calls[i]();
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(r.error().kind, CommandErrorKind::unauthorized) << i;
    EXPECT_EQ(r.error().message, "your sign-in has expired or was revoked; sign in again");
    EXPECT_EQ(cleared_, before + 1) << i;
    EXPECT_FALSE(settings_->snapshot().player) << i;
  }
}

TEST_F(IdentityLinkTest, WithoutSignInNothingIsSent) {
  orvex::testing::forget_memory_sign_in();
  auto r = ts_send_code_blocking(*community_, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CommandError{CommandErrorKind::unauthorized, "sign in first"}));
  EXPECT_FALSE(ts_link_status_blocking(*community_));
  EXPECT_TRUE(panel_.requests().empty());
}

}  // namespace
}  // namespace orvex::teamspeak
