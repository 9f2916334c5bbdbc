#include "app/eden_bridge_host.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support.h"

namespace orvex {
namespace {

using testing::CoreFixture;
using testing::LogCapture;

TEST(AppEdenHostTest, AClientOnlyWithAnEdenSettingOnAndASignIn) {
  struct Case {
    bool tools, reviews, community, signed_in, client;
  };
  const Case cases[] = {
      {false, false, true, true, false},
      {false, true, true, true, true},
      {true, false, true, true, true},
      {true, true, true, false, false},
      {true, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tools << c.reviews << c.community << c.signed_in);
    Settings settings;
    settings.eden_bridge = c.tools;
    settings.eden_reviews = c.reviews;
    if (c.community) settings.base_url = "https://a.example";
    CoreFixture f(settings);
    f.state->community.token_cache.set(std::nullopt);
    if (c.signed_in) f.state->community.token_cache.set(TokenCacheEntry{"https://a.example", "t"});
    LogCapture log;
    AppEdenHost host(f.state);
    auto client = host.eden_api_client();
    EXPECT_EQ(client.has_value(), c.client);
    if (client) {
      EXPECT_EQ(client->base, "https://a.example");
      EXPECT_EQ(client->token, "t");
    }
    EXPECT_EQ(host.eden_tools_enabled(), c.tools);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(AppEdenHostTest, PathsLieBesideTheSettingsFileAndProfilesNeedTheGame) {
  Settings settings;
  settings.arma_profile = "bo";
  CoreFixture f(settings);
  std::vector<MissionProfile> profiles = {{"Ann", f.config.path() / "ann", true}, {"Bo", f.config.path() / "bo", false}};
  AppEdenHost host(f.state, [&](const Settings&) { return profiles; });
  EXPECT_EQ(host.eden_backups_dir(), f.config.path() / "eden-backups");
  EXPECT_EQ(host.eden_reviews_path(), f.config.path() / "eden-reviews.json");
  EXPECT_TRUE(host.profile_mission_dirs().empty());  // no arma_exe

  auto exe = f.config.path() / "arma3_x64.exe";
  std::ofstream(exe) << "MZ";
  ASSERT_TRUE(f.state->settings.change([&](Settings& s) { s.arma_exe = exe; }));
  auto dirs = host.profile_mission_dirs();
  ASSERT_EQ(dirs.size(), 4u);
  EXPECT_EQ(dirs[0], f.config.path() / "bo" / "mpmissions");
  EXPECT_EQ(dirs[3], f.config.path() / "ann" / "missions");

  ASSERT_TRUE(f.state->settings.change([&](Settings& s) { s.arma_exe = f.config.path(); }));
  EXPECT_TRUE(host.profile_mission_dirs().empty());  // a folder is no game
}

}  // namespace
}  // namespace orvex
