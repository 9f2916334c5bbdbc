// play and launch_offline through the dispatcher, against the fake panel, a fake Steam home
// and a recording stand-in for Proton: what was started, with which arguments and
// environment, and what the page is told.

#include "app/play_commands.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/game_commands.h"
#include "arma/command_line.h"
#include "auth/sign_in_store.h"
#include "eden/addon_install.h"
#include "eden/bridge.h"
#include "proton/discovery.h"
#include "support.h"
#include "support/fake_panel.h"
#include "support/fake_proton.h"
#include "support/fake_steam.h"
#include "support/open_counter.h"
#include "support/scratch_dir.h"
#include "teamspeak/teamspeak_client.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Answer;
using testing::CoreFixture;
using testing::LogCapture;
using testing::ProtonRecord;
using testing::read_text;
using testing::put_file;

// The commands read the launcher's own host, taken once from the process: its home is set
// before any test runs, and every test builds a fresh Steam installation in it.
class PlayHome : public ::testing::Environment {
 public:
  static fs::path base() {
    static const fs::path path = [] {
      std::string tmpl = (fs::temp_directory_path() / "orvex-play-XXXXXX").string();
      if (!::mkdtemp(tmpl.data())) std::abort();
      return fs::path(tmpl);
    }();
    return path;
  }
  void SetUp() override {
    ::setenv("HOME", (base() / "home").c_str(), 1);
    ASSERT_EQ(*launcher_host().home, base() / "home");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base(), ec);
  }
};
[[maybe_unused]] auto* const play_home = ::testing::AddGlobalTestEnvironment(new PlayHome);

json mod_record(int64_t id, const std::string& name, const std::string& folder, bool downloadable = false) {
  return {{"id", id}, {"name", name}, {"folder", folder}, {"size", 10}, {"downloadable", downloadable}};
}

json server_record(int64_t id, json mods) {
  return {{"id", id}, {"name", "Alpha Ops"}, {"host", "play.example.org"}, {"port", 2302},
          {"password", "pw-secret"}, {"has_password", true}, {"state", "running"}, {"max_players", 64},
          {"battleye", false}, {"creator_dlcs", json::array({{{"folder", "gm"}, {"name", "Global Mobilization"}}})},
          {"mods", std::move(mods)}, {"teamspeak", nullptr}};
}

struct PlayCommands : ::testing::Test {
  testing::FakePanel panel;
  testing::FakeSteam steam;
  fs::path mods;
  fs::path proton_dir;
  std::unique_ptr<CoreFixture> f;

  void SetUp() override { build(); }
  void TearDown() override { delete_sign_in(panel.base()); }

  void build(bool steam_running = true) {
    fs::path base = PlayHome::base();
    std::error_code ec;
    fs::remove_all(base, ec);
    auto plan = testing::standard_fake_steam();
    if (steam_running) plan.registry_pid = static_cast<uint32_t>(::getpid());
    steam = testing::build_fake_steam(base, plan);
    ASSERT_EQ(steam.home, base / "home");
    auto install = proton::find_proton(launcher_host(), *steam.arma_exe, std::nullopt);
    ASSERT_TRUE(install);
    proton_dir = install->proton_dir;
    // The game and TeamSpeak each leave a record of their own.
    testing::write_recording_program(proton_dir / "record-game", record("game"));
    testing::write_recording_program(proton_dir / "record-ts", record("ts"));
    put_file(proton_dir / "proton",
               "#!/bin/sh\ncase \"$2\" in *ts3client*) exec \"$(dirname \"$0\")/record-ts\" \"$@\";; esac\n"
               "exec \"$(dirname \"$0\")/record-game\" \"$@\"\n");
    fs::permissions(proton_dir / "proton", fs::perms::owner_all);

    mods = base / "mods";
    fs::create_directories(mods / "@cba");
    Settings s;
    s.base_url = panel.base();
    s.arma_exe = steam.arma_exe;
    s.mods_dir = mods;
    s.player = Player{7, "Rifleman Joe", std::nullopt};
    f = std::make_unique<CoreFixture>(s);
    ASSERT_TRUE(save_sign_in(panel.base(), panel.token()));
    serve({server_record(3, json::array({mod_record(11, "CBA", "@cba")}))});
  }
  void serve(json servers) { panel.set_servers({{"community", "Panel"}, {"servers", std::move(servers)}}); }
  void change(const std::function<void(Settings&)>& edit) { ASSERT_TRUE(f->state->settings.change(edit)); }
  fs::path record(const std::string& which) const { return proton_dir / (which + ".record"); }
  std::optional<ProtonRecord> started(const std::string& which) { return testing::wait_for_proton_record(record(which)); }
  fs::path teamspeak_exe() const {
    return *steam.compat_data / "pfx/drive_c/Program Files/TeamSpeak 3 Client/ts3client_win64.exe";
  }
  json ok(const std::string& command, const std::string& args) {
    Answer a = f->call(command, args);
    EXPECT_EQ(a.kind, Answer::Kind::ok) << a.text;
    return a.kind == Answer::Kind::ok ? json::parse(a.text) : json();
  }
  json failed(const std::string& command, const std::string& args) {
    Answer a = f->call(command, args);
    EXPECT_EQ(a.kind, Answer::Kind::error) << a.text;
    return a.kind == Answer::Kind::error ? json::parse(a.text) : json();
  }
  std::string exe_text() const { return "\"" + steam.arma_exe->string() + "\" "; }
  static std::string win(const fs::path& p) { return "Z:" + [&] {
      std::string t = p.string();
      for (char& c : t) if (c == '/') c = '\\';
      return t;
    }();
  }
  bool logged(const LogCapture& log, const std::string& line) {
    auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(PlayCommands, MissingModsRefuseTheStart) {
  serve({server_record(3, json::array({mod_record(11, "CBA", "@cba"), mod_record(12, "ACE Extras", "@ace_x")}))});
  LogCapture log;
  json reply = ok("play", R"({"serverId":3,"force":false})");
  std::string cmd = exe_text() + "-noSplash -skipIntro -connect=play.example.org -port=2302 -password=******** -mod=gm;" +
                    win(mods / "@cba") + ";" + win(mods / "@ace_x");
  EXPECT_EQ(reply, json({{"command_line", cmd}, {"missing", {"ACE Extras"}}, {"teamspeak", nullptr}, {"radio", nullptr}}));
  EXPECT_TRUE(logged(log, "INFO not joining server #3, mods missing: ACE Extras")) << log.text();
  EXPECT_EQ(log.text().find("pw-secret"), std::string::npos);
  EXPECT_FALSE(fs::exists(record("game")));
  EXPECT_TRUE(panel.requests_to("/me/steam").empty());

  json offline = ok("launch_offline", R"({"serverId":3,"force":false})");
  EXPECT_EQ(offline["missing"], json({"ACE Extras"}));
  EXPECT_TRUE(logged(log, "INFO not starting Arma for server #3, mods missing: ACE Extras")) << log.text();
  EXPECT_FALSE(fs::exists(record("game")));
}

TEST_F(PlayCommands, ForceJoinsWithTheWouldBeFolder) {
  serve({server_record(3, json::array({mod_record(12, "ACE Extras", "@ace_x"), mod_record(11, "CBA", "@cba")}))});
  change([](Settings& s) {
    s.arma_profile = " Joe ";
    s.launch.window = true;
    s.launch.extra = "-world=empty \"-mod=@evil\" -CONNECT=1.2.3.4";
  });
  LogCapture log;
  json reply = ok("play", R"({"serverId":3,"force":true})");
  std::vector<std::string> args = {"-noSplash", "-skipIntro", "-window", "-connect=play.example.org", "-port=2302",
                                   "-name=Joe", "-password=pw-secret",
                                   "-mod=gm;" + win(mods / "@ace_x") + ";" + win(mods / "@cba"), "-world=empty"};
  std::string cmd = exe_text() + arma::display_command_line(args);
  EXPECT_EQ(reply, json({{"command_line", cmd}, {"missing", json::array()}, {"teamspeak", nullptr}, {"radio", nullptr}}));
  auto game = started("game");
  ASSERT_TRUE(game);
  std::vector<std::string> want = {"run", steam.arma_exe->string()};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(game->args, want);
  EXPECT_EQ(game->working_dir, steam.arma_exe->parent_path());
  EXPECT_FALSE(game->has_env("ORVEX_EDEN"));
  EXPECT_FALSE(game->has_env("PROTON_BATTLEYE_RUNTIME"));
  EXPECT_TRUE(logged(log, "INFO joining server #3 (Alpha Ops): " + cmd)) << log.text();
  EXPECT_EQ(log.text().find("pw-secret"), std::string::npos);
  // The Steam account is told before the start.
  EXPECT_EQ(panel.requests_to("/me/steam").size(), 1u);
}

TEST_F(PlayCommands, BattlEyeServerStartsTheBattlEyeLauncher) {
  json server = server_record(3, json::array({mod_record(11, "CBA", "@cba")}));
  server["battleye"] = true;
  serve({server});
  json error = failed("play", R"({"serverId":3,"force":false})");
  fs::path launcher = steam.arma_exe->parent_path() / "arma3battleye.exe";
  EXPECT_EQ(error, json({{"kind", "error"},
                         {"message", "this server uses BattlEye, but " + launcher.string() +
                                         " is missing; verify Arma 3's files in Steam"}}));
  EXPECT_FALSE(fs::exists(record("game")));

  put_file(launcher, "");
  json reply = ok("play", R"({"serverId":3,"force":false})");
  EXPECT_TRUE(reply["command_line"].get<std::string>().starts_with("\"" + launcher.string() + "\" 2 1 1 -exe arma3_x64.exe -noSplash"))
      << reply;
  auto game = started("game");
  ASSERT_TRUE(game);
  ASSERT_GE(game->args.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(game->args.begin(), game->args.begin() + 7),
            (std::vector<std::string>{"run", launcher.string(), "2", "1", "1", "-exe", "arma3_x64.exe"}));
  EXPECT_TRUE(game->has_env("PROTON_BATTLEYE_RUNTIME"));

  // Offline the game itself starts, without BattlEye and without the password.
  fs::remove(record("game"));
  json offline = ok("launch_offline", R"({"serverId":3,"force":false})");
  auto alone = started("game");
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->args, (std::vector<std::string>{"run", steam.arma_exe->string(), "-noSplash", "-skipIntro",
                                                   "-mod=gm;" + win(mods / "@cba")}));
  EXPECT_FALSE(alone->has_env("PROTON_BATTLEYE_RUNTIME"));
}

struct RadioCase {
  const char* what;
  json teamspeak;       // the server's record
  bool open_teamspeak;
  bool profile_folder;  // the prefix's own Arma 3 profile
  std::optional<std::string> link_sent;  // none: TeamSpeak not opened
  std::optional<std::string> link_shown;
};

TEST_F(PlayCommands, RadioServersOpenTeamSpeak) {
  const RadioCase cases[] = {
      {"own voice server with a password", {{"host", "ts.example.org"}, {"port", 9000}, {"password", "ts&pw"}}, true,
       true, "", ""},
      {"no voice server: the game's host", nullptr, true, true, "", ""},
      {"nickname from the player without a prefix profile", nullptr, true, false, "", ""},
      {"opening TeamSpeak is off", nullptr, false, true, std::nullopt, std::nullopt},
  };
  for (const RadioCase& c : cases) {
    SCOPED_TRACE(c.what);
    build();
    put_file(teamspeak_exe(), "");
    if (!c.profile_folder) fs::remove_all(*steam.prefix_user / "Documents/Arma 3");
    json server = server_record(3, json::array({mod_record(11, "CBA", "@cba"), mod_record(13, "ACRE2", "@acre2")}));
    server["teamspeak"] = c.teamspeak;
    serve({server});
    fs::create_directories(mods / "@acre2");
    change([&](Settings& s) { s.open_teamspeak = c.open_teamspeak; });

    json reply = ok("play", R"({"serverId":3,"force":false})");
    ASSERT_TRUE(reply.is_object());
    ASSERT_TRUE(reply["radio"].is_object()) << reply;
    EXPECT_EQ(reply["radio"]["radio"], "acre2");
    EXPECT_EQ(reply["radio"]["teamspeak"], teamspeak_exe().string());
    ASSERT_TRUE(started("game"));

    std::string nickname = c.profile_folder ? "steamuser" : "Rifleman Joe";
    TeamSpeak target = c.teamspeak.is_null() ? TeamSpeak{"play.example.org", 9987, std::nullopt}
                                             : TeamSpeak{"ts.example.org", 9000, std::string("ts&pw")};
    if (!c.link_sent) {
      EXPECT_TRUE(reply["teamspeak"].is_null()) << reply;
      EXPECT_FALSE(fs::exists(record("ts")));
      continue;
    }
    std::string sent = teamspeak::teamspeak_join_link(target, nickname);
    target.password.reset();
    std::string shown = teamspeak::teamspeak_join_link(target, nickname);
    EXPECT_EQ(reply["teamspeak"], shown);
    EXPECT_EQ(reply.dump().find("ts&pw"), std::string::npos);
    EXPECT_EQ(reply.dump().find("ts%26pw"), std::string::npos);
    auto ts = started("ts");
    ASSERT_TRUE(ts);
    EXPECT_EQ(ts->args, (std::vector<std::string>{"run", teamspeak_exe().string(), sent}));
    EXPECT_EQ(ts->working_dir, teamspeak_exe().parent_path());
    if (c.teamspeak.is_null()) EXPECT_TRUE(shown.starts_with("ts3server://play.example.org?port=9987")) << shown;
    else EXPECT_NE(sent, shown);
  }
}

TEST_F(PlayCommands, OneStartReadsEachSteamFileOnce) {
  put_file(teamspeak_exe(), "");
  json server = server_record(3, json::array({mod_record(11, "CBA", "@cba"), mod_record(13, "ACRE2", "@acre2")}));
  serve({server});
  fs::create_directories(mods / "@acre2");
  change([](Settings& s) { s.open_teamspeak = true; });
  const fs::path files[] = {steam.root / "steamapps/libraryfolders.vdf", steam.home / ".steam/registry.vdf",
                            steam.root / "config/loginusers.vdf", *steam.compat_data / "config_info"};
  std::vector<std::unique_ptr<testing::OpenCounter>> counters;
  for (const auto& file : files) counters.push_back(std::make_unique<testing::OpenCounter>(file));

  json reply = ok("play", R"({"serverId":3,"force":false})");
  ASSERT_TRUE(reply["radio"].is_object()) << reply;
  ASSERT_TRUE(started("game"));
  ASSERT_TRUE(started("ts"));
  for (size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i]->opens(), 1) << files[i];

  // The next command reads them afresh.
  fs::remove(record("game"));
  ok("launch_offline", R"({"serverId":3,"force":false})");
  ASSERT_TRUE(started("game"));
  EXPECT_EQ(counters[0]->opens(), 2);
}

TEST_F(PlayCommands, NoRadioModNoTeamSpeak) {
  put_file(teamspeak_exe(), "");
  json reply = ok("play", R"({"serverId":3,"force":false})");
  EXPECT_TRUE(reply["radio"].is_null());
  EXPECT_TRUE(reply["teamspeak"].is_null());
  ASSERT_TRUE(started("game"));
  EXPECT_FALSE(fs::exists(record("ts")));
}

TEST_F(PlayCommands, SteamNotRunning) {
  build(false);
  put_file(teamspeak_exe(), "");
  serve({server_record(3, json::array({mod_record(13, "ACRE2", "@acre2")}))});
  fs::create_directories(mods / "@acre2");
  json error = failed("play", R"({"serverId":3,"force":false})");
  EXPECT_EQ(error["kind"], "error");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("Steam isn't running")) << error;
  EXPECT_FALSE(fs::exists(record("game")));
  // TeamSpeak was opened before: its start does not depend on the game's.
  EXPECT_TRUE(started("ts"));
}

TEST_F(PlayCommands, TeamSpeakStartFailureLeavesTheGameToItsOwnFate) {
  // Without the prefix TeamSpeak can't be started; the game's own error is the reply.
  fs::path chosen = PlayHome::base() / "elsewhere/ts3client_win64.exe";
  put_file(chosen, "");
  change([&](Settings& s) { s.teamspeak_exe = chosen; });
  serve({server_record(3, json::array({mod_record(13, "ACRE2", "@acre2")}))});
  fs::create_directories(mods / "@acre2");
  fs::remove_all(*steam.compat_data / "pfx");
  json error = failed("play", R"({"serverId":3,"force":false})");
  EXPECT_EQ(error["kind"], "setup") << error;
  EXPECT_FALSE(fs::exists(record("ts")));
  EXPECT_FALSE(fs::exists(record("game")));
}

struct EdenCase {
  const char* what;
  bool bridge_open;
  bool eden_bridge, eden_reviews;
  bool own_extension;  // a mod folder holds the other bridge's extension
  bool addon, env;
};

TEST_F(PlayCommands, OfflineWithTheEdenBridge) {
  const EdenCase cases[] = {
      {"reviews on", true, false, true, false, true, true},
      {"bridge on", true, true, false, false, true, true},
      {"both off", true, false, false, false, false, false},
      {"bridge closed", false, true, true, false, false, false},
      {"a mod brings its own extension", true, false, true, true, false, true},
  };
  for (const EdenCase& c : cases) {
    SCOPED_TRACE(c.what);
    build();
    if (c.bridge_open) {
      auto bridge = std::make_shared<EdenBridge>();
      bridge->port = 45123;
      bridge->token = std::string(48, 'a');
      f->state->eden_bridge = bridge;
    }
    change([&](Settings& s) {
      s.eden_bridge = c.eden_bridge;
      s.eden_reviews = c.eden_reviews;
    });
    if (c.own_extension) put_file(mods / "@cba" / kOtherEdenExtension, "");
    LogCapture log;
    json reply = ok("launch_offline", R"({"serverId":3,"force":false})");
    fs::path addon = f->config.path() / kEdenAddonFolder;
    std::string mod_arg = "-mod=gm;" + win(mods / "@cba") + (c.addon ? ";" + win(addon) : "");
    EXPECT_EQ(reply, json({{"command_line", exe_text() + "-noSplash -skipIntro " + mod_arg},
                           {"missing", json::array()}, {"teamspeak", nullptr}, {"radio", nullptr}}));
    auto game = started("game");
    ASSERT_TRUE(game);
    EXPECT_EQ(game->args.back(), mod_arg);
    EXPECT_EQ(fs::exists(addon / "orvex_eden_x64.dll"), c.addon);
    if (c.env) EXPECT_EQ(game->env["ORVEX_EDEN"], "45123:" + std::string(48, 'a'));
    else EXPECT_FALSE(game->has_env("ORVEX_EDEN"));
    EXPECT_EQ(log.text().find(std::string(48, 'a')), std::string::npos);
    EXPECT_TRUE(logged(log, "INFO starting Arma offline with server #3's mods: " + reply["command_line"].get<std::string>()));
    EXPECT_TRUE(panel.requests_to("/me/steam").empty());
  }
}

TEST_F(PlayCommands, EdenAddonThatCannotBeWrittenFailsTheStart) {
  auto bridge = std::make_shared<EdenBridge>();
  bridge->token = std::string(48, 'b');
  f->state->eden_bridge = bridge;
  // A file where the add-on's folder belongs.
  put_file(f->config.path() / kEdenAddonFolder, "");
  json error = failed("launch_offline", R"({"serverId":3,"force":false})");
  EXPECT_EQ(error["kind"], "error");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("couldn't write the Eden add-on")) << error;
  EXPECT_FALSE(fs::exists(record("game")));
}

TEST_F(PlayCommands, ExpiredSignInIsForgotten) {
  panel.revoke_token(panel.token());
  json error = failed("play", R"({"serverId":3,"force":false})");
  EXPECT_EQ(error["kind"], "unauthorized") << error;
  EXPECT_FALSE(load_sign_in(panel.base()));
  EXPECT_FALSE(fs::exists(record("game")));
}

// A name stored before such names were refused can't reach Arma's command line.
TEST_F(PlayCommands, StoredProfileWithAControlCharacterIsRefused) {
  for (std::string name : {std::string("nul\0x", 5), std::string("tab\tname"), std::string("c1\xc2\x85")}) {
    change([&](Settings& s) { s.arma_profile = name; });
    for (const char* command : {"play", "launch_offline"}) {
      json error = failed(command, R"({"serverId":3,"force":true})");
      EXPECT_EQ(error, json({{"kind", "error"},
                             {"message", "the chosen Arma profile name holds a control character; choose another "
                                         "profile in Settings"}}))
          << command;
    }
    EXPECT_EQ(f->state->settings.snapshot().arma_profile, name);
  }
  EXPECT_FALSE(fs::exists(record("game")));
}

TEST_F(PlayCommands, UnknownServerAndUnsetGame) {
  EXPECT_EQ(failed("play", R"({"serverId":99,"force":false})")["kind"], "error");
  change([](Settings& s) { s.arma_exe.reset(); });
  EXPECT_EQ(failed("launch_offline", R"({"serverId":3,"force":false})")["kind"], "setup");
  EXPECT_FALSE(fs::exists(record("game")));
}

struct ChecklistReport : PlayCommands {
  fs::path plugins() const { return *steam.prefix_user / "AppData/Roaming/TS3Client/plugins"; }
  void SetUp() override {
    PlayCommands::SetUp();
    add_game_checks(f->state->community_services);
    add_teamspeak_checks(f->state->community_services);
    put_file(teamspeak_exe(), "");
    put_file(mods / "@acre2/plugin/acre2_win64.dll", "plugin bytes");
  }
  json radio_server(json more_mods = json::array()) {
    json list = json::array({mod_record(11, "CBA", "@cba"), mod_record(13, "ACRE2", "@acre2")});
    for (auto& m : more_mods) list.push_back(m);
    return server_record(3, list);
  }
};

TEST_F(ChecklistReport, GameAndModFactsAreReported) {
  serve({radio_server()});
  ASSERT_EQ(f->call("getting_started", R"({"serverId":3,"report":true})").kind, Answer::Kind::ok);
  EXPECT_EQ(panel.posted_checks(), json({{"arma", true}, {"mods", true}, {"radio_plugin", true}, {"teamspeak", true}}));
}

TEST_F(ChecklistReport, ModFoundNowhereAndNoGame) {
  serve({radio_server(json::array({mod_record(14, "Gone", "@gone")}))});
  change([](Settings& s) { s.arma_exe = PlayHome::base() / "no/arma3_x64.exe"; });
  ASSERT_EQ(f->call("getting_started", R"({"serverId":3,"report":true})").kind, Answer::Kind::ok);
  EXPECT_EQ(panel.posted_checks()["arma"], false);
  EXPECT_EQ(panel.posted_checks()["mods"], false);
}

TEST_F(ChecklistReport, ExpiredSignInDuringModChecksSetsNothingUp) {
  serve({radio_server(json::array({mod_record(21, "Downloadable", "@dl", true)}))});
  panel.set_json("GET", "/mods/21/manifest", {{"error", "unauthenticated"}}, 401);
  Answer a = f->call("getting_started", R"({"serverId":3,"report":true})");
  ASSERT_EQ(a.kind, Answer::Kind::error) << a.text;
  EXPECT_EQ(json::parse(a.text)["kind"], "unauthorized");
  EXPECT_TRUE(panel.posted_checks().is_null());
  EXPECT_FALSE(fs::exists(plugins()));
  EXPECT_FALSE(load_sign_in(panel.base()));
}

TEST_F(ChecklistReport, AnotherFailureFirstOnlyMakesModsFalse) {
  serve({server_record(3, json::array({mod_record(13, "ACRE2", "@acre2"), mod_record(22, "Broken", "@br", true),
                                       mod_record(21, "Downloadable", "@dl", true)}))});
  panel.set_json("GET", "/mods/22/manifest", {{"error", "boom"}}, 500);
  panel.set_json("GET", "/mods/21/manifest", {{"error", "unauthenticated"}}, 401);
  ASSERT_EQ(f->call("getting_started", R"({"serverId":3,"report":true})").kind, Answer::Kind::ok);
  EXPECT_EQ(panel.posted_checks(), json({{"arma", true}, {"mods", false}, {"radio_plugin", true}, {"teamspeak", true}}));
  EXPECT_TRUE(fs::exists(plugins() / "acre2_win64.dll"));
}

}  // namespace
}  // namespace orvex
