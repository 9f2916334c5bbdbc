#include "app/commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "app/status.h"
#include "eden/bridge.h"
#include "settings/settings_file.h"
#include "teamspeak/identity_link.h"
#include "support.h"

namespace orvex {
namespace {

using testing::Answer;
using testing::CoreFixture;
using testing::LogCapture;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr std::string_view kDefaultSettingsJson =
    R"({"base_url":null,"community":null,"mods_dir":null,"arma_exe":null,"player":null,"arma_profile":null,)"
    R"("open_teamspeak":true,"teamspeak_exe":null,"linked_mod_dirs":[],"remove_unknown_files":false,)"
    R"("download_streams":null,"learned_streams":{},"setup_version":0,"proton_dir":null,"eden_bridge":false,)"
    R"("eden_reviews":true,"prefetch_missions":true,"launch":{"skip_logos":true,"window":false,)"
    R"("empty_world":false,"show_script_errors":false,"no_pause":false,"unit":null,"par_file":null,)"
    R"("check_signatures":false,"cpu_count":null,"ex_threads":null,"enable_ht":false,"malloc":null,)"
    R"("huge_pages":false,"max_mem":null,"max_vram":null,"file_patching":false,"no_logs":false,)"
    R"("profiles_dir":null,"extra":""},"radio_notice_seen":false,"radio_plugin_key":""})";

std::string status_json(std::string_view settings, bool signed_in, bool syncing) {
  return std::string(R"({"settings":)") + std::string(settings) + R"(,"signed_in":)" +
         (signed_in ? "true" : "false") + R"(,"syncing":)" + (syncing ? "true" : "false") +
         R"(,"version":"1.0.0","default_url":")" + std::string(default_community_url()) +
         R"(","setup_current":2,"platform":"linux","eden_available":false,"eden_connected":false})";
}

std::string error_json(std::string_view kind, std::string_view message) {
  return command_error_value(
      {kind == "setup" ? CommandErrorKind::setup : CommandErrorKind::error, std::string(message)});
}

void expect_ok(const Answer& a, std::string_view json) {
  EXPECT_EQ(a.kind, Answer::Kind::ok) << a.text;
  EXPECT_EQ(a.text, json);
}

void expect_error(const Answer& a, std::string_view message) {
  EXPECT_EQ(a.kind, Answer::Kind::error) << a.text;
  EXPECT_EQ(a.text, error_json("error", message));
}

Settings settings_from(const Answer& a) {
  auto v = json::parse(a.text);
  EXPECT_TRUE(v) << a.text;
  auto s = v ? read_settings(*v) : fail("no JSON");
  EXPECT_TRUE(s) << a.text;
  return s ? *s : Settings{};
}

// ---- launcher status ----

TEST(LauncherStatus, DefaultsByteForByte) {
  CoreFixture f;
  expect_ok(f.call("app_state"), status_json(kDefaultSettingsJson, false, false));
}

TEST(LauncherStatus, SignedInOnlyWithATokenForExactlyTheChosenAddress) {
  auto& secrets = testing::ProcessFixtures::get();
  ASSERT_TRUE(save_sign_in("https://a.example", "token-a"));
  (void)secrets;
  struct Case {
    std::optional<std::string> base_url;
    bool signed_in;
  } cases[] = {{std::nullopt, false}, {"https://a.example", true}, {"https://b.example", false},
               {"https://a.example/", false}};
  for (const auto& c : cases) {
    Settings s;
    s.base_url = c.base_url;
    CoreFixture f(s);
    EXPECT_EQ(launcher_status(*f.state).signed_in, c.signed_in) << c.base_url.value_or("(none)");
  }
  delete_sign_in("https://a.example");
}

TEST(LauncherStatus, SyncingWhileTheSlotIsFilled) {
  CoreFixture f;
  {
    auto slot = claim_running_sync(f.state->sync);
    ASSERT_TRUE(slot);
    expect_ok(f.call("app_state"), status_json(kDefaultSettingsJson, false, true));
  }
  expect_ok(f.call("app_state"), status_json(kDefaultSettingsJson, false, false));
}

TEST(LauncherStatus, APathThatIsNotUtf8IsAFrameworkError) {
  Settings s;
  s.mods_dir = std::filesystem::path("/mods/\xff");
  CoreFixture f(s);
  auto a = f.call("app_state");
  EXPECT_EQ(a.kind, Answer::Kind::framework_error);
  EXPECT_EQ(a.text, "path contains invalid UTF-8 characters");
}

TEST(ReplyRecords, Writers) {
  EXPECT_EQ(launch_result_json({"arma3.exe -mod=x", {}, std::nullopt, std::nullopt}).value(),
            R"({"command_line":"arma3.exe -mod=x","missing":[],"teamspeak":null,"radio":null})");
  EXPECT_EQ(launch_result_json({"c", {"@a", "@b\""}, "ts3server://x", R"({"mod":"acre"})"}).value(),
            R"({"command_line":"c","missing":["@a","@b\""],"teamspeak":"ts3server://x","radio":{"mod":"acre"}})");
  using teamspeak::ts_link_status_json;
  EXPECT_EQ(ts_link_status_json({true, std::nullopt}), R"({"available":true,"link":null})");
  EXPECT_EQ(ts_link_status_json({false, std::nullopt}), R"({"available":false,"link":null})");
  EXPECT_EQ(ts_link_status_json({true, teamspeak::TsLink{"uid=", "Nick", "2026-01-01T00:00:00Z"}}),
            R"({"available":true,"link":{"ts_uid":"uid=","nickname":"Nick","linked_at":"2026-01-01T00:00:00Z"}})");
  EXPECT_EQ(player_json({42, "Ann", std::nullopt}).value(), R"({"id":42,"name":"Ann","avatar":null})");
}

// ---- settings changes ----

TEST(SettingsCommands, FinishSetupTwiceSavesEachTime) {
  CoreFixture f;
  auto a = f.call("finish_setup");
  EXPECT_EQ(a.kind, Answer::Kind::ok);
  EXPECT_NE(a.text.find(R"("setup_version":2)"), std::string::npos);
  EXPECT_EQ(f.file_settings().setup_version, 2u);
  std::filesystem::remove(f.config / "settings.json");
  EXPECT_EQ(f.call("finish_setup").kind, Answer::Kind::ok);
  EXPECT_EQ(f.file_settings().setup_version, 2u);
}

TEST(SettingsCommands, AFailedSaveKeepsTheValueInMemoryAndFailsWithKindError) {
  CoreFixture f({}, "blocked/settings.json");
  // A file where the settings' folder should be: the save cannot create its folder.
  write_text(f.config / "blocked", "x");
  LogCapture log;
  auto a = f.call("set_prefetch_missions", R"({"enabled":false})");
  EXPECT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.text, error_json("error", "Not a directory (os error 20)"));
  EXPECT_FALSE(f.state->settings.snapshot().prefetch_missions);
  auto status = f.call("app_state");
  EXPECT_NE(status.text.find(R"("prefetch_missions":false)"), std::string::npos);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR Not a directory (os error 20)"});

  auto b = f.call("set_launch_prefs", R"({"armaProfile":"Ann","openTeamspeak":false})");
  EXPECT_EQ(b.kind, Answer::Kind::error);
  EXPECT_EQ(f.state->settings.snapshot().arma_profile, "Ann");
  // The next good save writes everything kept in memory.
  std::filesystem::remove(f.config / "blocked");
  EXPECT_EQ(f.call("finish_setup").kind, Answer::Kind::ok);
  auto saved = f.file_settings();
  EXPECT_FALSE(saved.prefetch_missions);
  EXPECT_EQ(saved.arma_profile, "Ann");
  EXPECT_FALSE(saved.open_teamspeak);
}

TEST(SettingsCommands, ArgumentErrorsChangeNothing) {
  CoreFixture f;
  auto a = f.call("set_prefetch_missions", R"({"enabled":"true"})");
  EXPECT_EQ(a.kind, Answer::Kind::framework_error);
  EXPECT_EQ(a.text,
            "invalid args `enabled` for command `set_prefetch_missions`: invalid type: string \"true\", expected a "
            "boolean");
  EXPECT_TRUE(f.state->settings.snapshot().prefetch_missions);
  EXPECT_FALSE(std::filesystem::exists(f.config / "settings.json"));
}

TEST(SettingsCommands, SetPrefetchMissions) {
  CoreFixture f;
  auto a = f.call("set_prefetch_missions", R"({"enabled":false})");
  EXPECT_EQ(a.kind, Answer::Kind::ok);
  EXPECT_EQ(a.text.substr(0, 12), R"({"settings":)");
  EXPECT_FALSE(f.file_settings().prefetch_missions);
  EXPECT_EQ(f.call("set_prefetch_missions", R"({"enabled":true})").kind, Answer::Kind::ok);
  EXPECT_TRUE(f.file_settings().prefetch_missions);
}

TEST(SettingsCommands, SetLaunchPrefs) {
  struct Case {
    std::string args;
    std::optional<std::string> profile;
    bool open_teamspeak;
  } cases[] = {
      {R"({"armaProfile":"  Ann Smith \t","openTeamspeak":false})", "Ann Smith", false},
      {R"({"armaProfile":"   ","openTeamspeak":true})", std::nullopt, true},
      {R"({"armaProfile":null,"openTeamspeak":true})", std::nullopt, true},
      {R"({"openTeamspeak":true})", std::nullopt, true},
  };
  for (const auto& c : cases) {
    Settings start;
    start.arma_profile = "Old";
    CoreFixture f(start);
    auto a = f.call("set_launch_prefs", c.args);
    ASSERT_EQ(a.kind, Answer::Kind::ok) << c.args << a.text;
    EXPECT_EQ(settings_from(a).arma_profile, c.profile) << c.args;
    EXPECT_EQ(f.file_settings().arma_profile, c.profile) << c.args;
    EXPECT_EQ(f.file_settings().open_teamspeak, c.open_teamspeak) << c.args;
  }
  // A name Arma's command line can't carry is refused, and the stored one stays.
  for (const char* args : {R"({"armaProfile":"nul\u0000x","openTeamspeak":true})",
                           R"({"armaProfile":" bell\u0007 ","openTeamspeak":true})",
                           R"({"armaProfile":"two\nlines","openTeamspeak":true})"}) {
    Settings start;
    start.arma_profile = "Old";
    CoreFixture f(start);
    auto a = f.call("set_launch_prefs", args);
    EXPECT_EQ(a.kind, Answer::Kind::error) << args;
    EXPECT_EQ(a.text, command_error_value({CommandErrorKind::error,
                                           "that profile name holds a control character; choose another profile"}))
        << args;
    EXPECT_EQ(f.state->settings.snapshot().arma_profile, "Old");
    EXPECT_FALSE(std::filesystem::exists(f.config / "settings.json"));
  }
  CoreFixture f;
  auto a = f.call("set_launch_prefs", R"({"armaProfile":"x"})");
  EXPECT_EQ(a.text, "invalid args `openTeamspeak` for command `set_launch_prefs`: command set_launch_prefs missing "
                    "required key openTeamspeak");
}

TEST(SettingsCommands, SetLaunchOptions) {
  Settings start;
  start.launch.window = true;
  start.launch.extra = "-x";
  CoreFixture f(start);
  auto a = f.call("set_launch_options", R"({"options":{}})");
  ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
  EXPECT_EQ(settings_from(a).launch, clean_launch_options(LaunchOptions{}));
  EXPECT_EQ(f.file_settings().launch, clean_launch_options(LaunchOptions{}));

  auto b = f.call("set_launch_options", R"({"options":{"window":true,"unit":"  ","cpu_count":0,"ex_threads":9,"x":1}})");
  ASSERT_EQ(b.kind, Answer::Kind::ok) << b.text;
  LaunchOptions expected;
  expected.window = true;
  expected.ex_threads = 9;
  EXPECT_EQ(f.file_settings().launch, clean_launch_options(expected));
  EXPECT_FALSE(f.file_settings().launch.unit);
  EXPECT_FALSE(f.file_settings().launch.cpu_count);

  auto c = f.call("set_launch_options", R"({"options":{"window":1}})");
  EXPECT_EQ(c.kind, Answer::Kind::framework_error);
  EXPECT_EQ(f.file_settings().launch, clean_launch_options(expected));
}

TEST(SettingsCommands, SetPaths) {
  TempDir game;
  write_text(game / "arma3_x64.exe", "MZ");
  const std::string exe = (game / "arma3_x64.exe").string();
  const std::string folder = game.path().string();
  struct Case {
    std::string args;
    std::string error;  // empty: accepted
    std::optional<std::string> mods, arma;
  } cases[] = {
      {R"({"modsDir":"  /games/mods  "})", "", "/games/mods", std::nullopt},
      {R"({})", "", std::nullopt, std::nullopt},
      {R"({"modsDir":"","armaExe":"  "})", "", std::nullopt, std::nullopt},
      {R"({"modsDir":null,"armaExe":null})", "", std::nullopt, std::nullopt},
      {R"({"modsDir":"/m","armaExe":" )" + exe + R"( "})", "", "/m", exe},
      {R"({"modsDir":"~/mods"})", "choose a full folder path for mods, like /home/you/ArmaMods", "/old", "/old.exe"},
      {R"({"modsDir":"mods"})", "choose a full folder path for mods, like /home/you/ArmaMods", "/old", "/old.exe"},
      {R"({"modsDir":"/games/mods\u0000x"})", "choose a full folder path for mods, like /home/you/ArmaMods", "/old",
       "/old.exe"},
      // The mods folder is checked first.
      {R"({"modsDir":"mods","armaExe":"/nope.exe"})", "choose a full folder path for mods, like /home/you/ArmaMods",
       "/old", "/old.exe"},
      {R"({"modsDir":"/games/mods","armaExe":")" + folder + R"("})", folder + " doesn't exist", "/old", "/old.exe"},
      // A mods folder that doesn't exist yet is fine; a file where the folder should be is not.
      {R"({"modsDir":")" + folder + R"(/new/mods"})", "", folder + "/new/mods", std::nullopt},
      {R"({"modsDir":")" + exe + R"("})", exe + " isn't a folder", "/old", "/old.exe"},
      {R"({"modsDir":")" + exe + R"(","armaExe":")" + exe + R"("})", exe + " isn't a folder", "/old", "/old.exe"},
      {R"({"armaExe":"/no/such/arma3.exe"})", "/no/such/arma3.exe doesn't exist", "/old", "/old.exe"},
      // A NUL byte makes it a path that names nothing, not a shorter path.
      {R"({"armaExe":")" + exe + R"(\u0000.txt"})", exe + std::string("\0.txt", 5) + " doesn't exist", "/old",
       "/old.exe"},
  };
  for (const auto& c : cases) {
    Settings start;
    start.mods_dir = "/old";
    start.arma_exe = "/old.exe";
    CoreFixture f(start);
    auto a = f.call("set_paths", c.args);
    if (c.error.empty()) {
      ASSERT_EQ(a.kind, Answer::Kind::ok) << c.args << " " << a.text;
      auto saved = f.file_settings();
      EXPECT_EQ(saved.mods_dir, c.mods ? std::optional<std::filesystem::path>(*c.mods) : std::nullopt) << c.args;
      EXPECT_EQ(saved.arma_exe, c.arma ? std::optional<std::filesystem::path>(*c.arma) : std::nullopt) << c.args;
      EXPECT_EQ(settings_from(a), saved);
    } else {
      expect_error(a, c.error);
      EXPECT_EQ(f.state->settings.snapshot().mods_dir, std::optional<std::filesystem::path>("/old"));
      EXPECT_EQ(f.state->settings.snapshot().arma_exe, std::optional<std::filesystem::path>("/old.exe"));
      EXPECT_FALSE(std::filesystem::exists(f.config / "settings.json"));
    }
  }
}

TEST(SettingsCommands, SetModPrefs) {
  TempDir data;
  std::filesystem::create_directories(data / "mods");
  std::filesystem::create_directories(data / "other");
  std::filesystem::create_directories(data / "main");
  std::filesystem::create_symlink(data / "mods", data / "link");
  write_text(data / "file", "x");
  const std::string mods = (data / "mods").string(), other = (data / "other").string(),
                    link = (data / "link").string(), file = (data / "file").string(),
                    main = (data / "main").string();
  struct Case {
    std::string args;
    std::string error;
    std::vector<std::string> linked;
    std::optional<uint8_t> streams;
  } cases[] = {
      {R"({"linked":["", "  "],"removeUnknown":true})", "", {}, std::nullopt},
      {R"({"linked":[")" + mods + R"(", ")" + mods + R"(/", " )" + link + R"( ", ")" + other + R"("],"removeUnknown":true,"streams":null})",
       "", {mods, other}, std::nullopt},
      {R"({"linked":[],"removeUnknown":true,"streams":0})", "", {}, 1},
      {R"({"linked":[],"removeUnknown":true,"streams":5})", "", {}, 5},
      {R"({"linked":[],"removeUnknown":true,"streams":11})", "", {}, 10},
      {R"({"linked":[],"removeUnknown":true,"streams":255})", "", {}, 10},
      {R"({"linked":["relative/mods"],"removeUnknown":true})", "relative/mods isn't a folder", {}, std::nullopt},
      {R"({"linked":[")" + other + R"(", " )" + file + R"("],"removeUnknown":true})", file + " isn't a folder", {},
       std::nullopt},
      {R"({"linked":["/no/such/folder"],"removeUnknown":true})", "/no/such/folder isn't a folder", {}, std::nullopt},
      {R"({"linked":[")" + main + R"(/"],"removeUnknown":true})", "that's already your mods folder", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Settings start;
    start.mods_dir = main;
    start.linked_mod_dirs = {"/old"};
    start.learned_streams["https://a.example"] = 4;
    CoreFixture f(start);
    auto a = f.call("set_mod_prefs", c.args);
    if (c.error.empty()) {
      ASSERT_EQ(a.kind, Answer::Kind::ok) << c.args << " " << a.text;
      auto saved = f.file_settings();
      std::vector<std::filesystem::path> expected(c.linked.begin(), c.linked.end());
      EXPECT_EQ(saved.linked_mod_dirs, expected) << c.args;
      EXPECT_TRUE(saved.remove_unknown_files);
      EXPECT_EQ(saved.download_streams, c.streams) << c.args;
      EXPECT_EQ(saved.learned_streams, start.learned_streams);
    } else {
      expect_error(a, c.error);
      EXPECT_EQ(f.state->settings.snapshot(), start) << c.args;
    }
  }
  CoreFixture f;
  EXPECT_EQ(f.call("set_mod_prefs", R"({"linked":[],"removeUnknown":false,"streams":300})").text,
            "invalid args `streams` for command `set_mod_prefs`: invalid value: integer `300`, expected u8");
}

TEST(SettingsCommands, EdenSwitchesWithoutABridge) {
  for (std::string name : {"set_eden_bridge", "set_eden_reviews"}) {
    // Both switches start on, so switching one off shows in the saved file.
    Settings on;
    on.eden_bridge = true;
    on.eden_reviews = true;
    CoreFixture f(on);
    LogCapture log;
    Settings before = f.state->settings.snapshot();
    expect_error(f.call(name, R"({"enabled":true})"), "this launcher build doesn't include the Eden bridge");
    EXPECT_EQ(f.state->settings.snapshot(), before);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR this launcher build doesn't include the Eden bridge"});
    auto a = f.call(name, R"({"enabled":false})");
    ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
    EXPECT_NE(a.text.find(R"("eden_available":false,"eden_connected":false)"), std::string::npos);
    auto parsed = json::parse(f.file_text());
    ASSERT_TRUE(parsed) << "no settings file was saved";
    auto saved = read_settings(*parsed);
    ASSERT_TRUE(saved) << saved.error().full_text();
    EXPECT_EQ(saved->eden_bridge, name != "set_eden_bridge") << name;
    EXPECT_EQ(saved->eden_reviews, name != "set_eden_reviews") << name;
  }
}

TEST(SettingsCommands, EdenSwitchesAndStatusWithABridge) {
  CoreFixture f;
  auto bridge = open_eden_bridge();
  ASSERT_TRUE(bridge.has_value());
  f.state->eden_bridge = *bridge;
  auto on = f.call("set_eden_bridge", R"({"enabled":true})");
  ASSERT_EQ(on.kind, Answer::Kind::ok) << on.text;
  EXPECT_NE(on.text.find(R"("eden_available":true,"eden_connected":false)"), std::string::npos);
  EXPECT_TRUE(f.file_settings().eden_bridge);

  // A game that proved the token counts as connected.
  int game = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons((*bridge)->port);
  ASSERT_EQ(::connect(game, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string line = R"({"token":")" + (*bridge)->token + "\"}\n";
  ASSERT_EQ(::send(game, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  // The bridge takes the game at its token line.
  EXPECT_TRUE(testing::holds_within(testing::promptly(), [&] { return eden_bridge_state(**bridge).has_value(); }));
  EXPECT_NE(f.call("app_state").text.find(R"("eden_available":true,"eden_connected":true)"), std::string::npos);
  ::close(game);
  // Nothing of the bridge runs on into the next test; the close shuts its port and connections
  // down, so its threads end at once.
  EXPECT_TRUE(close_eden_bridge(**bridge, testing::promptly()));
}

// ---- small commands ----

TEST(SmallCommands, PauseAndCancelSync) {
  CoreFixture f;
  expect_ok(f.call("pause_sync", R"({"paused":true})"), "null");
  expect_ok(f.call("cancel_sync"), "null");
  EXPECT_EQ(f.state->sync->running_sync.copy(), nullptr);

  auto slot = claim_running_sync(f.state->sync);
  ASSERT_TRUE(slot);
  auto control = slot->control();
  expect_ok(f.call("pause_sync", R"({"paused":false})"), "null");
  EXPECT_FALSE(control->pause);
  expect_ok(f.call("pause_sync", R"({"paused":true})"), "null");
  EXPECT_TRUE(control->pause);
  expect_ok(f.call("pause_sync", R"({"paused":false})"), "null");
  EXPECT_FALSE(control->pause);
  EXPECT_FALSE(control->cancel);
  expect_ok(f.call("cancel_sync"), "null");
  expect_ok(f.call("cancel_sync"), "null");
  EXPECT_TRUE(control->cancel);
  EXPECT_EQ(f.state->sync->running_sync.copy(), control);  // only the sync empties its slot
}

TEST(SmallCommands, TakeJoinLinkOnce) {
  CoreFixture f;
  expect_ok(f.call("take_join_link"), "null");
  f.state->pending_join_link.set(JoinLink{std::nullopt, "12", "c.example"});
  expect_ok(f.call("take_join_link"), R"({"session":null,"server":"12","community":"c.example"})");
  expect_ok(f.call("take_join_link"), "null");
}

TEST(SmallCommands, LogFolder) {
  CoreFixture f;
  json::Writer w;
  w.string((testing::ProcessFixtures::get().dir / "logs").string());
  expect_ok(f.call("log_folder"), w.text());
}

TEST(SmallCommands, LogUiErrorKeepsTheFirst4000CharactersAndTheFirstError) {
  CoreFixture f;
  log_reports().clear_first_error();
  std::string message;
  for (int i = 0; i < 2500; ++i) message += "é€";  // 5000 characters, 2 and 3 bytes each
  std::string kept;
  for (int i = 0; i < 2000; ++i) kept += "é€";
  LogCapture log;
  expect_ok(f.call("log_ui_error", R"({"message":")" + message + "\"}"), "null");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR in the launcher window: " + kept});
  EXPECT_EQ(log_reports().slots().first_error, "in the launcher window: " + kept);
  expect_ok(f.call("log_ui_error", R"({"message":"later"})"), "null");
  EXPECT_EQ(log_reports().slots().first_error, "in the launcher window: " + kept);
  log_reports().clear_first_error();
}

// ---- the opener's commands ----

struct OpenerCommands : ::testing::Test {
  TempDir bin;
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  void SetUp() override { ::setenv("PATH", bin.path().c_str(), 1); }
  void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

  // An xdg-open that records its argument.
  std::filesystem::path stub_opener() {
    auto log = bin / "opened";
    write_text(bin / "xdg-open",
               "#!/bin/sh\nprintf '%s' \"$1\" > \"" + log.string() + "\"\n: > \"" + log.string() + ".done\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    return log;
  }
  static std::string wait_opened(const std::filesystem::path& log) {
    auto done = log;
    done += ".done";
    testing::holds_within(testing::stretched(std::chrono::seconds(60)), [&] { return std::filesystem::exists(done); });
    return read_text(log);
  }
};

TEST_F(OpenerCommands, OpenUrlSchemeRule) {
  auto opened = stub_opener();
  CoreFixture f;
  for (std::string url : {"ftp://example.com/x", "mailto:a@example.com", "no url at all", "", "file:///etc/passwd",
                          "javascript:alert(1)", "https://"}) {
    LogCapture log;
    json::Writer w;
    w.begin_object();
    w.key("url");
    w.string(url);
    w.end_object();
    expect_error(f.call("open_url", w.text()), "not a web link");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR not a web link"}) << url;
  }
  EXPECT_FALSE(std::filesystem::exists(opened));
  for (std::string url : {"HTTPS://Example.com/A?b=1", "steam://run/107410", "http://127.0.0.1:8080/x y"}) {
    std::filesystem::remove(opened);
    std::filesystem::remove(bin / "opened.done");
    expect_ok(f.call("open_url", R"({"url":")" + url + "\"}"), "null");
    EXPECT_EQ(wait_opened(opened), url);
  }
}

TEST_F(OpenerCommands, NoOpenerGivesTheSystemText) {
  CoreFixture f;
  LogCapture log;
  expect_error(f.call("open_url", R"({"url":"https://example.com"})"), "No such file or directory (os error 2)");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR No such file or directory (os error 2)"});
}

TEST_F(OpenerCommands, OpenFolder) {
  auto opened = stub_opener();
  CoreFixture f;
  TempDir target;
  write_text(target / "file", "x");
  for (std::string path : {(target / "file").string(), (target / "missing").string(),
                           target.path().string() + std::string("\0/x", 3)}) {
    json::Writer w;
    w.begin_object();
    w.key("path");
    w.string(path);
    w.end_object();
    expect_error(f.call("open_folder", w.text()), "that folder doesn't exist yet");
  }
  EXPECT_FALSE(std::filesystem::exists(opened));
  expect_ok(f.call("open_folder", R"({"path":")" + target.path().string() + "\"}"), "null");
  EXPECT_EQ(wait_opened(opened), target.path().string());
}

// ---- the state's own operations ----

TEST(AppStateOps, CommunityAddressComesBackUnchanged) {
  for (std::string address : {"https://a.example", "https://a.example/", "https://a.example/path/"}) {
    Settings s;
    s.base_url = address;
    CoreFixture f(s);
    EXPECT_EQ(community_address(f.state->community), address);
  }
  CoreFixture f;
  LogCapture log;
  auto r = community_address(f.state->community);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CommandError{CommandErrorKind::setup, "choose your community first"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN choose your community first"});
}

TEST(AppStateOps, ClearCommunityCaches) {
  struct Case {
    std::optional<std::string> base_url;
    std::vector<std::string> deleted;
    std::vector<std::string> log;
  } cases[] = {
      {"https://a.example", {"https://a.example"}, {}},
      {std::nullopt, {}, {"WARN choose your community first"}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.base_url = c.base_url;
    s.player = Player{7, "Ann", std::nullopt};
    CoreFixture f(s);
    std::vector<std::string> deleted;
    f.state->community.delete_sign_in = [&](std::string_view a) { deleted.emplace_back(a); };
    f.state->community.token_cache.set(TokenCacheEntry{"https://a.example", "t"});
    LogCapture log;
    clear_community_caches(f.state->community);
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_FALSE(f.state->community.token_cache.copy());
    EXPECT_FALSE(f.state->community.server_list.holds_list());
    EXPECT_FALSE(f.state->settings.snapshot().player);
    EXPECT_FALSE(f.file_settings().player);
    EXPECT_EQ(f.file_settings().base_url, c.base_url);
    EXPECT_EQ(log.lines(), c.log);
  }
}

TEST(AppStateOps, ClearCommunityCachesWhenTheSaveFails) {
  Settings s;
  s.base_url = "https://a.example";
  s.player = Player{7, "Ann", std::nullopt};
  CoreFixture f(s, "blocked/settings.json");
  f.state->community.delete_sign_in = [](std::string_view) {};
  write_text(f.config / "blocked", "x");
  log_reports().clear_first_error();
  LogCapture log;
  clear_community_caches(f.state->community);
  EXPECT_FALSE(f.state->settings.snapshot().player);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR Not a directory (os error 20)"});
  EXPECT_EQ(log_reports().slots().first_error, "Not a directory (os error 20)");
  log_reports().clear_first_error();
}

TEST(AppStateOps, ASnapshotKeepsTheOldValues) {
  CoreFixture f;
  Settings before = f.state->settings.snapshot();
  ASSERT_EQ(f.call("set_launch_prefs", R"({"armaProfile":"New","openTeamspeak":false})").kind, Answer::Kind::ok);
  EXPECT_FALSE(before.arma_profile);
  EXPECT_TRUE(before.open_teamspeak);
  EXPECT_EQ(f.state->settings.snapshot().arma_profile, "New");
}

TEST(AppStateOps, RunningSlotIsEmptiedOnEveryWayOut) {
  CoreFixture f;
  {
    auto slot = claim_running_sync(f.state->sync);
    ASSERT_TRUE(slot);
    EXPECT_FALSE(claim_running_sync(f.state->sync));  // "already running"
  }
  EXPECT_EQ(f.state->sync->running_sync.copy(), nullptr);

  // A body that throws.
  try {
    auto slot = claim_running_speed_test(f.state->sync);
    ASSERT_TRUE(slot);
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(f.state->sync->running_speed_test.copy(), nullptr);

  // Moved into a thread, emptied when that thread ends.
  auto slot = claim_running_sync(f.state->sync);
  ASSERT_TRUE(slot);
  std::thread([s = std::move(*slot)] {}).join();
  EXPECT_EQ(f.state->sync->running_sync.copy(), nullptr);

  // A thread that cannot start drops the closure, and with it the slot.
  {
    auto again = claim_running_sync(f.state->sync);
    ASSERT_TRUE(again);
    auto body = std::make_shared<RunningSlot<SyncControl>>(std::move(*again));
    body.reset();
  }
  EXPECT_EQ(f.state->sync->running_sync.copy(), nullptr);
}

}  // namespace
}  // namespace orvex
