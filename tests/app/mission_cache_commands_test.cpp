// The sessions command and the sessions check with the real mission cache, through the
// dispatcher, against the fake panel and a fake Steam home.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/background_loops.h"
#include "app/mission_cache_service.h"
#include "support.h"
#include "support/fake_panel.h"
#include "support/fake_panel_missions.h"
#include "support/fake_steam.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::CoreFixture;
using testing::FakePanel;

struct MissionCacheCommands : ::testing::Test {
  FakePanel panel;
  testing::TempDir base;
  testing::FakeSteam steam;
  Host host;
  std::unique_ptr<CoreFixture> f;
  std::filesystem::path cache;

  void SetUp() override {
    steam = testing::build_fake_steam(base.path() / "steam", testing::standard_fake_steam());
    host.home = steam.home;
    host.env = Environment({"HOME=" + steam.home.string()});
    host.nixos_marker = base.path() / "NIXOS";
    std::filesystem::create_directories(*steam.prefix_user / "AppData/Local/Arma 3");
    cache = *steam.prefix_user / "AppData/Local/Arma 3/MPMissionsCache";
    Settings s;
    s.base_url = panel.base();
    s.arma_exe = steam.arma_exe;
    s.prefetch_missions = true;
    f = std::make_unique<CoreFixture>(s);
    add_mission_cache(f->state, host);
    ASSERT_TRUE(save_sign_in(panel.base(), panel.token()));
    panel.set_generated_mission(21, "op.Malden.pbo", testing::generated_mission("op.Malden.pbo", 80'000));
    panel.set_sessions(
        {{"sessions", {testing::session_record(21, {testing::mission_record("op.Malden.pbo", 80'000)})}}});
  }
  void TearDown() override { delete_sign_in(panel.base()); }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(f->ui.mutex);
    return f->ui.events;
  }
  bool wait_for_event() {
    auto until = std::chrono::steady_clock::now() + 60s;
    while (events().empty() || f->state->prefetching.load()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

TEST_F(MissionCacheCommands, SessionsMarksStartsThePrefetchAndThenFindsTheFile) {
  auto first = f->call("sessions");
  ASSERT_EQ(first.kind, Answer::Kind::ok) << first.text;
  EXPECT_NE(first.text.find(R"("cached":false)"), std::string::npos) << first.text;
  ASSERT_TRUE(wait_for_event());
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"missions-cached", R"(["op.Malden.pbo"])"}}));
  EXPECT_TRUE(std::filesystem::is_regular_file(cache / "op.Malden.pbo"));

  auto second = f->call("sessions");
  ASSERT_EQ(second.kind, Answer::Kind::ok) << second.text;
  EXPECT_NE(second.text.find(R"("cached":true)"), std::string::npos) << second.text;
  EXPECT_EQ(panel.requests_to("/sessions/21/missions/op.Malden.pbo").size(), 1u);
}

TEST_F(MissionCacheCommands, TheSessionsCheckRunsARealPass) {
  check_todays_sessions(f->state->community, mission_prefetch(f->state));
  // The check's pass runs on the check's own thread: it is over when the check returns.
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{"missions-cached", R"(["op.Malden.pbo"])"}}));
  EXPECT_TRUE(std::filesystem::is_regular_file(cache / "op.Malden.pbo"));
  EXPECT_FALSE(f->state->prefetching.load());
}

}  // namespace
}  // namespace orvex
