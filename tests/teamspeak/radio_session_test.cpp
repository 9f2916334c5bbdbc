// Radio cycles against the fake panel and a fake plug-in on a loopback port, with a clock the
// test moves by hand.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "radio_plugin/core/radio_plugin.h"
#include "support/loopback.h"
#include "teamspeak/radio_fixture.h"
#include "teamspeak/radio_peer.h"
#include "teamspeak/radio_service.h"
#include "teamspeak/radio_session.h"
#include "teamspeak/shared/clip_audio.h"

namespace orvex::radio {
namespace {

using namespace std::chrono_literals;
using testing::FakePlugin;
using testing::RouteScript;

constexpr std::string_view kKey = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";
constexpr int64_t kNow = 1'765'000'000'000;

nlohmann::json call(int64_t started_ms, int64_t duration_ms) {
  return {{"started_ms", started_ms}, {"duration_ms", duration_ms}};
}

class RadioSessionTest : public testing::RadioFixture {
 protected:
  RadioSessionTest() { session_.key = std::string(kKey); }
  ~RadioSessionTest() override { session_.link.reset(); }

  // A consenting, verified player in game, with these calls.
  void in_game(nlohmann::json calls = nlohmann::json::array()) {
    panel_.set_radio({{"enabled", true}, {"consent", true}, {"verified", true}, {"in_game", true}, {"calls", calls}});
  }
  void cycle(bool signed_in = true, bool notice_seen = true) {
    std::optional<ApiClient> client;
    if (signed_in) client = api_;
    radio_session(session_, client, notice_seen, env_);
  }
  const RadioTranscripts& values() const { return session_.values; }

  FakePlugin plugin_{std::string(kKey)};
  testing::ManualClock clock_{kNow};
  RadioEnv env_{clock_, RadioLinkOptions{plugin_.port(), 2000ms, 10000ms}};
  ApiClient api_ = api();
  RadioSession session_;
};

TEST_F(RadioSessionTest, SignedOutStaysAwayFromThePlugin) {
  cycle(false);
  cycle(false);
  EXPECT_TRUE(values().available);
  EXPECT_EQ(values().orvex_enabled, std::nullopt);
  EXPECT_EQ(values().consent, std::nullopt);
  EXPECT_FALSE(values().verified || values().in_game || values().plugin_connected || values().armed);
  EXPECT_EQ(values().error, std::nullopt);
  EXPECT_EQ(plugin_.connections(), 0);
  EXPECT_TRUE(panel_.requests().empty());

  RadioThreadEnv thread{*radio_, [] { return std::optional<ApiClient>(); }, env_};
  EXPECT_EQ(radio_thread_turn(session_, thread), kPauseIdle);
}

TEST_F(RadioSessionTest, SigningOutDisarmsAPluginArmedBefore) {
  in_game();
  cycle();
  ASSERT_TRUE(values().armed) << values().error.value_or("");
  cycle(false);
  EXPECT_FALSE(values().armed);
  EXPECT_TRUE(values().plugin_connected);  // connected for this cycle's disarming
  EXPECT_FALSE(session_.link);
  EXPECT_EQ(plugin_.lines(), (std::vector<std::string>{"ARM 6", "DISARM"}));
  cycle(false);
  EXPECT_FALSE(values().plugin_connected);
  EXPECT_EQ(plugin_.connections(), 1);
}

TEST_F(RadioSessionTest, WhatTheCommunitySaysDecidesArming) {
  struct Case {
    std::string name;
    nlohmann::json record;
    bool notice_seen;
    std::optional<bool> consent;
    bool armed;
  };
  const Case cases[] = {
      {"all there", {{"enabled", true}, {"consent", true}, {"verified", true}, {"in_game", true}}, true, true, true},
      {"notice not answered", {{"enabled", true}, {"consent", true}, {"verified", true}, {"in_game", true}}, false, true,
       false},
      {"not verified", {{"enabled", true}, {"consent", true}, {"verified", false}, {"in_game", true}}, true,
       std::nullopt, false},
      {"turned off", {{"enabled", false}, {"consent", true}, {"verified", true}, {"in_game", true}}, true,
       std::nullopt, false},
      {"no consent", {{"enabled", true}, {"consent", false}, {"verified", true}, {"in_game", true}}, true, false, false},
      {"not in game", {{"enabled", true}, {"consent", true}, {"verified", true}}, true, true, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RadioSession fresh;
    fresh.key = std::string(kKey);
    std::swap(session_, fresh);
    plugin_.clear_lines();
    panel_.set_radio(tc.record);
    cycle(true, tc.notice_seen);
    EXPECT_EQ(values().consent, tc.consent);
    EXPECT_EQ(values().armed, tc.armed);
    EXPECT_EQ(values().orvex_enabled, tc.record["enabled"].get<bool>());
    EXPECT_EQ(plugin_.lines().empty(), !tc.armed);
    session_.link.reset();
  }
}

TEST_F(RadioSessionTest, CommunityErrorDisarmsAndShows) {
  in_game();
  cycle();
  ASSERT_TRUE(values().armed);
  panel_.script("GET", "/radio", RouteScript{.status = 500, .body = R"({"error":"down"})", .times = 1});
  cycle();
  EXPECT_EQ(values().error, "loading radio transcripts failed: HTTP 500 down");
  EXPECT_FALSE(values().armed);
  EXPECT_EQ(values().orvex_enabled, std::nullopt);
  EXPECT_EQ(plugin_.lines().back(), "DISARM");
  EXPECT_TRUE(panel_.radio_reports().size() == 1u);  // no report without the community's state
}

TEST_F(RadioSessionTest, PluginTroubleIsShownOnlyWhileArmingIsWanted) {
  env_.link.port = testing::closed_port();
  in_game();
  cycle();
  ASSERT_TRUE(values().error);
  EXPECT_TRUE(values().error->starts_with("TeamSpeak isn't running with Orvex's plugin: ")) << *values().error;
  EXPECT_FALSE(values().plugin_connected || values().armed);

  session_.values.armed = true;  // as if armed before the plug-in went away
  panel_.set_radio({{"enabled", true}, {"consent", true}, {"verified", true}});
  cycle();
  EXPECT_EQ(values().error, std::nullopt);
  EXPECT_FALSE(values().armed);

  env_.link.port = plugin_.port();
  plugin_.set_arm_reply("ERR unknown request");
  in_game();
  cycle();
  EXPECT_EQ(values().error, "the TeamSpeak plugin answered \"ERR unknown request\"");
  EXPECT_FALSE(values().plugin_connected || values().armed);
  EXPECT_FALSE(session_.link);
}

TEST_F(RadioSessionTest, CutWindows) {
  in_game({call(kNow - 10000, 2000), call(kNow - 21000, 20000)});
  cycle();
  EXPECT_EQ(plugin_.lines_starting("CUT"),
            (std::vector<std::string>{fmt::format("CUT {} {}", kNow - 10150, kNow - 7750),
                                      fmt::format("CUT {} {}", kNow - 15500, kNow - 750)}));
  // Too few frames: both are done without an upload.
  EXPECT_EQ(session_.handled, (std::set<int64_t>{kNow - 10000, kNow - 21000}));
  EXPECT_TRUE(panel_.radio_clips().empty());
  clock_.advance(2s);
  cycle();
  EXPECT_EQ(plugin_.lines_starting("CUT").size(), 2u);
}

TEST_F(RadioSessionTest, OldestCallStillCut) {
  in_game({call(kNow - 15000, 1000), call(kNow - 15001, 1000), call(-1, 500), call(kNow - 100, 0)});
  cycle();
  EXPECT_EQ(plugin_.lines_starting("CUT"),
            (std::vector<std::string>{fmt::format("CUT {} {}", kNow - 15150, kNow - 13750)}));
  EXPECT_TRUE(session_.handled.contains(kNow - 15001));
  EXPECT_FALSE(session_.handled.contains(-1));
  EXPECT_FALSE(session_.handled.contains(kNow - 100));
  cycle();
  EXPECT_EQ(plugin_.lines_starting("CUT").size(), 1u);
}

TEST_F(RadioSessionTest, TenFramesAreUploadedNineAreNot) {
  std::vector<int16_t> audio(1600, 1000);
  plugin_.on_cut([&](uint64_t from, uint64_t) {
    return FakePlugin::Cut{from == static_cast<uint64_t>(kNow - 3150) ? 9u : 10u, audio};
  });
  in_game({call(kNow - 3000, 1000), call(kNow - 6000, 1000)});
  cycle();
  auto clips = panel_.radio_clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].first, kNow - 6000);
  auto wav = write_wav(normalize_clip_level(audio));
  EXPECT_EQ(clips[0].second, std::string(wav.begin(), wav.end()));
  EXPECT_EQ(values().sent, 1u);
  EXPECT_EQ(session_.handled, (std::set<int64_t>{kNow - 3000, kNow - 6000}));
}

TEST_F(RadioSessionTest, RefusalIsFinalAndReported) {
  plugin_.on_cut([](uint64_t, uint64_t) { return FakePlugin::Cut{12, std::vector<int16_t>(320, 50)}; });
  panel_.script("POST", fmt::format("/radio/clips/{}", kNow - 2000),
                RouteScript{.status = 413, .body = R"({"error":"too long"})", .times = 1});
  in_game({call(kNow - 2000, 1000)});
  cycle();
  EXPECT_EQ(values().refused, "HTTP 413 too long");
  EXPECT_EQ(values().error, std::nullopt);
  EXPECT_EQ(values().sent, 0u);
  EXPECT_TRUE(session_.handled.contains(kNow - 2000));
  auto reports = panel_.radio_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["error"], "Orvex turned a clip away: HTTP 413 too long");

  clock_.advance(120s);
  cycle();
  reports = panel_.radio_reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1]["error"], "Orvex turned a clip away: HTTP 413 too long");
  EXPECT_EQ(plugin_.lines_starting("CUT").size(), 1u);
}

TEST_F(RadioSessionTest, FailedUploadIsRetriedUntilTooOld) {
  plugin_.on_cut([](uint64_t, uint64_t) { return FakePlugin::Cut{10, std::vector<int16_t>(320, 50)}; });
  auto path = fmt::format("/radio/clips/{}", kNow - 2000);
  panel_.script("POST", path, RouteScript{.status = 500, .body = R"({"error":"busy"})"});
  in_game({call(kNow - 2000, 1000)});
  cycle();
  EXPECT_EQ(values().error, "loading a radio call failed: HTTP 500 busy");
  EXPECT_FALSE(session_.handled.contains(kNow - 2000));
  clock_.advance(2s);
  cycle();
  EXPECT_EQ(plugin_.lines_starting("CUT").size(), 2u);
  EXPECT_EQ(panel_.requests_to(path).size(), 2u);
  clock_.advance(11001ms);  // the call ended 14,001 ms ago
  cycle();
  EXPECT_EQ(plugin_.lines_starting("CUT").size(), 2u);
  EXPECT_TRUE(session_.handled.contains(kNow - 2000));
  EXPECT_EQ(values().error, std::nullopt);
  EXPECT_EQ(values().sent, 0u);
}

TEST_F(RadioSessionTest, BrokenCutDropsTheLink) {
  plugin_.on_cut([](uint64_t, uint64_t) { return FakePlugin::Cut{1, std::vector<int16_t>(300000, 1)}; });
  in_game({call(kNow - 2000, 1000), call(kNow - 1500, 1000)});
  cycle();
  EXPECT_EQ(values().error, "the TeamSpeak plugin sent too much audio");
  EXPECT_TRUE(values().plugin_connected && values().armed);
  EXPECT_FALSE(session_.link);
  EXPECT_EQ(plugin_.lines_starting("CUT").size(), 1u);  // the second call waits for a later cycle
  EXPECT_TRUE(session_.handled.empty());
}

TEST_F(RadioSessionTest, ReportsOnChangeAndEveryTwoMinutes) {
  in_game();
  cycle();
  ASSERT_EQ(panel_.radio_reports().size(), 1u);
  EXPECT_EQ(panel_.radio_reports()[0],
            nlohmann::json::parse(R"({"armed":true,"available":true,"error":null,"notice_seen":true,)"
                                  R"("os":"linux","plugin_connected":true,"sent":0})"));
  clock_.advance(2s);
  cycle();
  EXPECT_EQ(panel_.radio_reports().size(), 1u);
  clock_.advance(118s);
  cycle();
  EXPECT_EQ(panel_.radio_reports().size(), 2u);

  panel_.set_radio({{"enabled", true}, {"consent", true}, {"verified", true}});  // left the game
  panel_.script("POST", "/radio/report", RouteScript{.status = 500, .body = "{}", .times = 1});
  clock_.advance(2s);
  cycle();
  EXPECT_EQ(panel_.requests_to("/radio/report").size(), 3u);
  clock_.advance(15s);
  cycle();  // the failed report is sent again
  EXPECT_EQ(panel_.radio_reports().size(), 3u);
  EXPECT_EQ(panel_.radio_reports().back()["armed"], false);
  clock_.advance(15s);
  cycle();
  EXPECT_EQ(panel_.radio_reports().size(), 3u);

  panel_.set_radio({{"enabled", false}, {"consent", true}, {"verified", true}});
  clock_.advance(200s);
  cycle();
  EXPECT_EQ(panel_.radio_reports().size(), 3u);  // the community takes no radio calls
}

TEST_F(RadioSessionTest, ThreadTurnPublishesChanges) {
  in_game();
  RadioThreadEnv thread{*radio_, [this] { return std::optional<ApiClient>(api_); }, env_};
  ASSERT_TRUE(store_->change([](Settings& s) {
    s.radio_plugin_key = std::string(kKey);
    s.radio_notice_seen = true;
  }));
  EXPECT_EQ(radio_thread_turn(session_, thread), kPauseInGame);
  auto stored = radio_->transcripts.copy();
  EXPECT_TRUE(stored.armed && stored.available && stored.notice_seen);
  ASSERT_EQ(ui_.events().size(), 1u);
  EXPECT_EQ(ui_.events()[0].second, write_radio_transcripts(stored));
  radio_thread_turn(session_, thread);
  EXPECT_EQ(ui_.events().size(), 1u);  // nothing changed, nothing sent
}

TEST_F(RadioSessionTest, KeyIsMadeOnce) {
  auto key = new_radio_plugin_key();
  EXPECT_EQ(key.size(), 48u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(key, new_radio_plugin_key());

  ensure_radio_plugin_key(*store_);
  auto made = store_->snapshot().radio_plugin_key;
  EXPECT_EQ(made.size(), 48u);
  EXPECT_NE(testing::read_text(store_->path()).find(made), std::string::npos);
  ensure_radio_plugin_key(*store_);
  EXPECT_EQ(store_->snapshot().radio_plugin_key, made);
}

// The whole road: frames captured by the plug-in's own core, cut by the cycle and uploaded.
TEST_F(RadioSessionTest, UploadsWhatThePluginHeld) {
  testing::TempDir plugin_dir;
  std::filesystem::create_directories(plugin_dir / "orvex_radio");
  testing::write_text(radio_plugin::key_file_in(plugin_dir.path()), kKey);
  radio_plugin::ServerOptions options;
  options.key_file = radio_plugin::key_file_in(plugin_dir.path());
  options.port = 0;
  options.now_ms = [this] { return static_cast<uint64_t>(clock_.wall_ms()); };
  radio_plugin::RadioPlugin plugin(options);
  plugin.start();
  ASSERT_TRUE(plugin.listening());
  env_.link.port = plugin.port();

  in_game();
  cycle();
  ASSERT_TRUE(values().armed) << values().error.value_or("");
  int64_t start = clock_.wall_ms();
  std::vector<int16_t> expected;
  for (int i = 0; i < 12; ++i) {
    std::vector<short> frame(960, static_cast<short>(100 * (i + 1)));
    int edited = 2;
    plugin.on_captured_voice(frame.data(), 960, 1, &edited);
    expected.insert(expected.end(), 320, static_cast<int16_t>(100 * (i + 1)));
    clock_.advance(20ms);
  }
  in_game({call(start, 240)});
  clock_.advance(500ms);
  cycle();
  EXPECT_EQ(values().error, std::nullopt);
  EXPECT_EQ(values().sent, 1u);
  auto clips = panel_.radio_clips();
  ASSERT_EQ(clips.size(), 1u);
  auto wav = write_wav(normalize_clip_level(expected));
  EXPECT_EQ(clips[0].second, std::string(wav.begin(), wav.end()));
  session_.link.reset();
}

}  // namespace
}  // namespace orvex::radio
