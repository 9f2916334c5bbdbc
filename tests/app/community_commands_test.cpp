// The community client's commands through the dispatcher, against the fake panel.

#include <gtest/gtest.h>

#include <thread>

#include "app/status.h"
#include "support.h"
#include "support/fake_panel.h"

namespace orvex {
namespace {

using testing::Answer;
using testing::CoreFixture;
using testing::FakePanel;
using testing::FakeReply;
using testing::make_call;

struct CommunityCommands : ::testing::Test {
  FakePanel panel;
  std::unique_ptr<CoreFixture> f;
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  void SetUp() override {
    Settings s;
    s.base_url = panel.base();
    f = std::make_unique<CoreFixture>(s);
    panel.set_player({{"id", 42}, {"name", "Ada"}, {"avatar", nullptr}});
    // No desktop opener here: the sign-in link is not opened anywhere.
    ::setenv("PATH", f->config.path().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    delete_sign_in(panel.base());
  }
};

TEST_F(CommunityCommands, CheckUrl) {
  panel.set_info({{"name", "Sorvik"}, {"enabled", true}, {"api_version", 1}});
  auto a = f->call("check_url", R"({"url":" )" + panel.base() + R"( "})");
  ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
  EXPECT_TRUE(a.text.starts_with(R"({"base_url":")" + panel.base() + R"(","info":{"name":"Sorvik")")) << a.text;
  EXPECT_EQ(f->call("check_url", R"({"url":"not an address at all"})").kind, Answer::Kind::error);
  EXPECT_EQ(f->call("check_url", "{}").kind, Answer::Kind::framework_error);
}

TEST_F(CommunityCommands, SaveUrlRepliesTheStatus) {
  panel.set_info({{"name", "Sorvik"}, {"enabled", true}, {"api_version", 1}});
  ASSERT_TRUE(f->state->settings.change([](Settings& s) { s.base_url.reset(); }));
  auto a = f->call("save_url", R"({"url":")" + panel.base() + R"("})");
  ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
  EXPECT_NE(a.text.find(R"("base_url":")" + panel.base() + "\""), std::string::npos) << a.text;
  EXPECT_NE(a.text.find(R"("signed_in":false,"syncing":false,"version":"1.0.0")"), std::string::npos) << a.text;
  EXPECT_EQ(f->file_settings().base_url, panel.base());
}

TEST_F(CommunityCommands, MeNeedsASignIn) {
  auto a = f->call("me");
  EXPECT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.text, R"({"kind":"unauthorized","message":"sign in first"})");
  ASSERT_TRUE(save_sign_in(panel.base(), panel.token()));
  auto b = f->call("me");
  ASSERT_EQ(b.kind, Answer::Kind::ok) << b.text;
  EXPECT_EQ(b.text, R"({"id":42,"name":"Ada","avatar":null})");
  EXPECT_TRUE(launcher_status(*f->state).signed_in);
}

TEST_F(CommunityCommands, SignOutForgetsTheSignIn) {
  ASSERT_TRUE(save_sign_in(panel.base(), panel.token()));
  ASSERT_TRUE(launcher_status(*f->state).signed_in);
  auto a = f->call("sign_out");
  ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
  EXPECT_NE(a.text.find(R"("signed_in":false)"), std::string::npos) << a.text;
  EXPECT_FALSE(load_sign_in(panel.base()));
}

TEST_F(CommunityCommands, CancelSignInEndsTheWaitingTask) {
  EXPECT_EQ(f->call("cancel_sign_in").text, "null");  // nothing running

  Dispatcher d(f->table, [this] { return f->state; }, f->pool, [](const std::string& description) {
    return Outcome::framework_error(description);
  });
  auto reply = std::make_shared<FakeReply>();
  ASSERT_TRUE(d.dispatch(make_call("sign_in", "{}", reply)));
  // The task waits for the browser; the window's thread is free to cancel it.
  testing::holds_within(testing::stretched(std::chrono::seconds(60)),
                        [&] { return bool(f->state->community.pending_sign_in.current()); });
  ASSERT_TRUE(f->state->community.pending_sign_in.current());
  EXPECT_EQ(f->call("cancel_sign_in").text, "null");
  // The wait for the browser looks at the cancel every tenth of a second; a task still waiting
  // after this didn't hear it.
  auto a = reply->wait(testing::promptly());
  ASSERT_TRUE(a) << "the sign-in went on after the cancel";
  EXPECT_EQ(a->kind, Answer::Kind::error);
  EXPECT_EQ(a->text, R"({"kind":"cancelled","message":"cancelled"})");
  EXPECT_FALSE(f->state->community.pending_sign_in.current());
}

}  // namespace
}  // namespace orvex
