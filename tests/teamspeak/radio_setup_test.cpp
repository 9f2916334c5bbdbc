#include "teamspeak/radio_setup.h"

#include <gtest/gtest.h>

#include "support/fake_steam.h"
#include "support/scratch_dir.h"

namespace orvex::teamspeak {
namespace {

using testing::build_fake_steam;
using testing::FakeSteam;
using testing::put_file;
using testing::ScratchDir;
using testing::standard_fake_steam;

ServerMod mod(int64_t id, std::string name, std::string folder = "@x") { return {id, std::move(name), std::move(folder)}; }

TEST(RadioKind, ByName) {
  struct Case {
    std::string name, folder;
    std::optional<RadioKind> kind;
  } cases[] = {
      {"Task_Force_Radio", "@x", RadioKind::tfar}, {"ACRE-2 Compat", "@x", RadioKind::acre2},
      {"tfar and acre2", "@x", RadioKind::acre2},  {"Radio", "@TFAR", RadioKind::tfar},
      {"ÀCRE2", "@x", std::nullopt},               {"CBA_A3", "@cba", std::nullopt},
      {"ACRE 2", "@x", RadioKind::acre2},
  };
  for (const Case& c : cases) EXPECT_EQ(radio_kind_by_name(mod(1, c.name, c.folder)), c.kind) << c.name;
}

TEST(RadioKind, IdsDecideThenNamesAndCandidates) {
  std::vector<ServerMod> tfar_first{mod(894678801, "a"), mod(751965892, "b")};
  EXPECT_EQ(find_radio_mod(tfar_first)->kind, RadioKind::tfar);
  std::vector<ServerMod> acre_first{mod(751965892, "b"), mod(894678801, "a")};
  EXPECT_EQ(find_radio_mod(acre_first)->kind, RadioKind::acre2);
  EXPECT_FALSE(find_radio_mod({}));
  EXPECT_FALSE(find_radio_mod({mod(1, "CBA_A3")}));

  std::vector<ServerMod> mods{mod(5, "acre2 sounds"), mod(751965892, "A"), mod(620019431, "acre2 but tfar id")};
  auto found = find_radio_mod(mods);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, RadioKind::acre2);
  ASSERT_EQ(found->candidates.size(), 2u);
  EXPECT_EQ(found->candidates[0], &mods[1]);
  EXPECT_EQ(found->candidates[1], &mods[0]);
}

class RadioSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    steam_ = build_fake_steam(d_.path(), standard_fake_steam());
    host_.home = steam_.home;
    host_.env = Environment({"PATH=" + (d_ / "bin").string()});
    host_.nixos_marker = d_ / "NIXOS";
    host_.proc_root = d_ / "proc";
    settings_.arma_exe = steam_.arma_exe;
    settings_.mods_dir = d_ / "mods";
    fs::create_directories(d_ / "mods");
  }
  fs::path client() const {
    return *steam_.compat_data / "pfx/drive_c/Program Files/TeamSpeak 3 Client/ts3client_win64.exe";
  }
  fs::path plugins() const { return *steam_.prefix_user / "AppData/Roaming/TS3Client/plugins"; }
  Server server(std::vector<ServerMod> mods) {
    Server s;
    s.mods = std::move(mods);
    return s;
  }
  RadioStatus run(const Server& s) { return set_up_teamspeak(host_, settings_, s); }

  ScratchDir d_;
  FakeSteam steam_;
  Host host_;
  Settings settings_;
};

TEST_F(RadioSetup, OutcomesRowByRow) {
  Server acre = server({mod(751965892, "ACRE2", "@acre2")});
  // No radio mod: TeamSpeak is not even looked for.
  EXPECT_EQ(run(server({mod(1, "CBA_A3")})), RadioStatus{});
  EXPECT_EQ(*radio_status_json(RadioStatus{}),
            R"({"radio":null,"teamspeak":null,"mod_path":null,"plugin":null,"error":null})");

  // Radio mod not downloaded, TeamSpeak not installed.
  EXPECT_EQ(run(acre), (RadioStatus{RadioKind::acre2, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

  // Mod folder without plug-in files.
  fs::create_directories(d_ / "mods/@acre2");
  EXPECT_EQ(run(acre), (RadioStatus{RadioKind::acre2, std::nullopt, d_ / "mods/@acre2", std::nullopt, std::nullopt}));
  put_file(client(), "");
  EXPECT_EQ(run(acre).error, "couldn't find the TeamSpeak plugin in the radio mod's folder");

  // A refused choice is passed over for the detected client.
  settings_.teamspeak_exe = d_ / "TeamSpeak.exe";
  put_file(d_ / "mods/@acre2/plugin/acre2_win64.dll", "acre");
  RadioStatus done = run(acre);
  EXPECT_EQ(done, (RadioStatus{RadioKind::acre2, client(), d_ / "mods/@acre2", PluginState::installed, std::nullopt}));
  EXPECT_TRUE(fs::exists(plugins() / "acre2_win64.dll"));
  EXPECT_TRUE(fs::exists(plugins() / "orvex_radio_win64.dll"));
  EXPECT_FALSE(fs::exists(plugins() / "orvex_radio"));
  EXPECT_EQ(run(acre).plugin, PluginState::up_to_date);
  settings_.radio_plugin_key = "00ff";
  EXPECT_EQ(run(acre).plugin, PluginState::installed);
  EXPECT_TRUE(fs::exists(plugins() / "orvex_radio/key"));

  // The plug-in folder can't be made.
  fs::remove_all(*steam_.prefix_user / "AppData/Roaming/TS3Client");
  put_file(*steam_.prefix_user / "AppData/Roaming/TS3Client", "a file");
  RadioStatus failed = run(acre);
  EXPECT_EQ(failed.plugin, std::nullopt);
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->starts_with("installing the TeamSpeak plugin: ")) << *failed.error;
}

TEST_F(RadioSetup, NoSettingsFolderWithoutPrefix) {
  settings_.arma_exe.reset();
  put_file(d_ / "TS/ts3client_win64.exe", "");
  settings_.teamspeak_exe = d_ / "TS/ts3client_win64.exe";
  put_file(d_ / "mods/@acre2/plugin/acre2_win64.dll", "acre");
  RadioStatus status = run(server({mod(751965892, "ACRE2", "@acre2")}));
  EXPECT_EQ(status, (RadioStatus{RadioKind::acre2, d_ / "TS/ts3client_win64.exe", d_ / "mods/@acre2", std::nullopt,
                                 "couldn't find TeamSpeak's settings folder"}));
}

TEST_F(RadioSetup, LaterCandidateWithFilesWinsAndTfarAddsNothingOfOurs) {
  put_file(client(), "");
  fs::create_directories(d_ / "mods/@tfar_empty");
  put_file(d_ / "mods/@tfar/teamspeak/TeamSpeak 3 Client/plugins/tfar_win64.dll", "tfar");
  Server s = server({mod(620019431, "TFAR", "@missing"), mod(894678801, "TFAR beta", "@tfar_empty"),
                     mod(7, "task force radio", "@tfar")});
  RadioStatus status = run(s);
  EXPECT_EQ(status, (RadioStatus{RadioKind::tfar, client(), d_ / "mods/@tfar", PluginState::installed, std::nullopt}));
  EXPECT_TRUE(fs::exists(plugins() / "tfar_win64.dll"));
  EXPECT_FALSE(fs::exists(plugins() / "orvex_radio_win64.dll"));
  EXPECT_FALSE(radio_plugin_check(host_, settings_, &s));
  EXPECT_TRUE(teamspeak_check(host_, settings_));
}

TEST_F(RadioSetup, ChecklistFacts) {
  EXPECT_FALSE(teamspeak_check(host_, settings_));
  put_file(d_ / "TS/ts3client_win64.exe", "");
  settings_.teamspeak_exe = d_ / "TS/ts3client_win64.exe";
  EXPECT_TRUE(teamspeak_check(host_, settings_));
  EXPECT_FALSE(radio_plugin_check(host_, settings_, nullptr));
  put_file(d_ / "mods/@acre2/plugin/acre2_win64.dll", "acre");
  Server s = server({mod(751965892, "ACRE2", "@acre2")});
  EXPECT_TRUE(radio_plugin_check(host_, settings_, &s));
}

}  // namespace
}  // namespace orvex::teamspeak
