// The self-update's commands through the dispatcher, against the fake panel. This build has
// no release key, so it offers releases but never installs them.

#include <gtest/gtest.h>

#include "auth/sign_in_store.h"
#include "selfupdate/release_signature.h"
#include "support.h"
#include "support/fake_panel.h"
#include "sync/sync_control.h"

namespace orvex {
namespace {

using testing::Answer;
using testing::CoreFixture;
using testing::FakePanel;

struct UpdateCommands : ::testing::Test {
  FakePanel panel;
  std::unique_ptr<CoreFixture> f;

  void SetUp() override {
    Settings s;
    s.base_url = panel.base() + "/";
    f = std::make_unique<CoreFixture>(s);
    panel.set_info({{"name", "Sorvik"},
                    {"enabled", true},
                    {"api_version", 1},
                    {"launcher",
                     {{"version", "2.0.0"},
                      {"page", "/get"},
                      {"files",
                       {{{"kind", "appimage"}, {"name", "orvex-launcher.AppImage"}, {"url", "/r/a"},
                         {"version", "2.0.0"}, {"signature", "sig"}}}}}}});
  }
  void TearDown() override { delete_sign_in(panel.base()); }
  static bool keyless() { return selfupdate::release_key_missing(selfupdate::built_in_release_key()); }
};

TEST_F(UpdateCommands, CheckOffersTheReleaseWithoutSendingTheSignIn) {
  if (!keyless()) GTEST_SKIP() << "this build has a release key";
  ASSERT_TRUE(save_sign_in(panel.base(), panel.token()));
  auto a = f->call("check_update");
  ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
  EXPECT_EQ(a.text, R"({"version":"2.0.0","url":")" + panel.base() + R"(/get","auto":false})");
  auto sent = panel.requests_to("/info");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST_F(UpdateCommands, CheckNeedsACommunity) {
  f = std::make_unique<CoreFixture>(Settings{});
  auto a = f->call("check_update");
  ASSERT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.text, R"({"kind":"setup","message":"choose your community first"})");
}

TEST_F(UpdateCommands, InstallRefuses) {
  if (keyless()) {
    auto a = f->call("install_update");
    ASSERT_EQ(a.kind, Answer::Kind::error);
    EXPECT_EQ(a.text, R"({"kind":"error","message":"this launcher can't update itself"})");
  }

  auto sync = claim_running_sync(f->state->sync);
  ASSERT_TRUE(sync);
  auto a = f->call("install_update");
  ASSERT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.text, R"({"kind":"error","message":"wait for the mod sync to finish first"})");
  EXPECT_TRUE(panel.requests_to("/info").empty());
}

}  // namespace
}  // namespace orvex
