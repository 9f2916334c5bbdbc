#include "app/eden_bridge_host.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support.h"
#include "support/fake_steam.h"

namespace orvex {
namespace {

using testing::CoreFixture;
using testing::LogCapture;
using testing::TempDir;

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

TEST(AppEdenHostTest, MissionFoldersComeFromTheGamePrefixChosenProfileFirst) {
  TempDir d;
  auto steam = testing::build_fake_steam(d.path(), testing::standard_fake_steam());
  const auto docs = *steam.prefix_user / "Documents";
  const auto others = docs / "Arma 3 - Other Profiles";
  struct Case {
    std::optional<std::string> chosen;
    std::vector<std::filesystem::path> first;
  };
  const Case cases[] = {
      {std::nullopt, {docs / "Arma 3", others / "alpha", others / "Bravo", others / "Charlie%20Two"}},
      {"bravo", {others / "Bravo", docs / "Arma 3", others / "alpha", others / "Charlie%20Two"}},
      {"Charlie Two", {others / "Charlie%20Two", docs / "Arma 3", others / "alpha", others / "Bravo"}},
      {"nobody", {docs / "Arma 3", others / "alpha", others / "Bravo", others / "Charlie%20Two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen.value_or("(none)"));
    Settings settings;
    settings.arma_exe = steam.arma_exe;
    settings.arma_profile = c.chosen;
    CoreFixture f(settings);
    Host host;
    host.home = steam.home;
    AppEdenHost eden(f.state, game_profile_source(host));
    std::vector<std::filesystem::path> want;
    for (const auto& p : c.first) {
      want.push_back(p / "mpmissions");
      want.push_back(p / "missions");
    }
    EXPECT_EQ(eden.profile_mission_dirs(), want);
  }

  // A game whose Proton can't be found has no prefix and so no profiles.
  Settings lost;
  lost.arma_exe = d.path() / "elsewhere" / "arma3_x64.exe";
  std::filesystem::create_directories(lost.arma_exe->parent_path());
  std::ofstream(*lost.arma_exe) << "MZ";
  CoreFixture f(lost);
  Host host;
  host.home = steam.home;
  EXPECT_TRUE(AppEdenHost(f.state, game_profile_source(host)).profile_mission_dirs().empty());
}

}  // namespace
}  // namespace orvex
