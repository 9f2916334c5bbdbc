// The Steam account report and today's sessions check against the fake panel.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "api/community.h"
#include "app/background_loops.h"
#include "arma/steam_account.h"
#include "auth/sign_in_store.h"
#include "support.h"
#include "support/bounded.h"
#include "support/fake_panel.h"
#include "support/fake_steam.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::CoreFixture;
using testing::FakePanel;
using testing::LogCapture;
using testing::RouteScript;
using testing::TempDir;

struct StopLoop {};

class CountingClock final : public Clock {
 public:
  Monotonic monotonic_now() override { return {}; }
  Wall wall_now() override { return Wall(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
    if (sleeps.size() >= stop_after) throw StopLoop{};
  }
  std::vector<std::chrono::seconds> sleeps;
  size_t stop_after = 3;
};

struct BackgroundLoops : ::testing::Test {
  FakePanel panel;
  std::unique_ptr<CoreFixture> f;
  TempDir steam_dir;
  Host with_steam;
  Host without_steam;

  void SetUp() override {
    Settings s;
    s.base_url = panel.base();
    f = std::make_unique<CoreFixture>(s);
    auto steam = testing::build_fake_steam(steam_dir.path(), testing::standard_fake_steam());
    with_steam.home = steam.home;
    without_steam.home = steam_dir / "nobody";
  }
  void TearDown() override { delete_sign_in(panel.base()); }
  void sign_in() { ASSERT_TRUE(save_sign_in(panel.base(), panel.token())); }
  CommunityContext& community() { return f->state->community; }
  size_t count(const std::vector<std::string>& lines, std::string_view line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

TEST_F(BackgroundLoops, SteamAccountReported) {
  auto account = arma::steam_account_id(with_steam);
  ASSERT_TRUE(account);
  sign_in();
  LogCapture log;
  tell_steam_account(community(), with_steam);
  auto sent = panel.requests_to("/me/steam");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), nlohmann::json({{"steam_id", *account}}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(BackgroundLoops, SteamAccountAnswers) {
  sign_in();
  struct Case {
    int status;
    bool warns;
  } cases[] = {{404, false}, {500, true}, {401, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    panel.clear_scripts();
    panel.script("PUT", "/me/steam", RouteScript{.status = c.status, .body = R"({"error":"nope"})"});
    LogCapture log;
    tell_steam_account(community(), with_steam);
    auto lines = log.lines();
    if (!c.warns) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARN couldn't tell Orvex the Steam account: ")) << lines[0];
  }
  // A 401 is only logged: the sign-in stays.
  EXPECT_TRUE(sign_in_token(community(), panel.base()));
}

TEST_F(BackgroundLoops, NothingSentWithoutSteamOrSignIn) {
  LogCapture log;
  tell_steam_account(community(), without_steam);
  sign_in();
  tell_steam_account(community(), without_steam);
  delete_sign_in(panel.base());
  community().token_cache.set(std::nullopt);
  tell_steam_account(community(), with_steam);
  check_todays_sessions(community(), [](std::vector<Session>) { FAIL() << "no sessions to prefetch"; });
  EXPECT_TRUE(panel.requests().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(BackgroundLoops, WithoutACommunityTheWarningRepeatsAsACount) {
  ASSERT_TRUE(f->state->settings.change([](Settings& s) { s.base_url.reset(); }));
  LogCapture log;
  for (int i = 0; i < 3; ++i) tell_steam_account(community(), with_steam);
  log_info("after the rounds");
  auto lines = log.lines();
  EXPECT_EQ(count(lines, "WARN choose your community first"), 1u);
  EXPECT_EQ(count(lines, "INFO (the line before came 2 more times)"), 1u);
  EXPECT_TRUE(panel.requests().empty());
}

TEST_F(BackgroundLoops, SessionsCheck) {
  sign_in();
  panel.set_sessions({{"timezone", "UTC"},
                      {"sessions", {{{"id", 5}, {"starts_at", "2026-12-14T18:00:00Z"}, {"missions", nlohmann::json::array()}}}}});
  std::vector<std::vector<Session>> handed;
  auto prefetch = [&](std::vector<Session> s) { handed.push_back(std::move(s)); };

  ASSERT_TRUE(f->state->settings.change([](Settings& s) { s.prefetch_missions = false; }));
  check_todays_sessions(community(), prefetch);
  EXPECT_TRUE(panel.requests_to("/sessions").empty());

  ASSERT_TRUE(f->state->settings.change([](Settings& s) { s.prefetch_missions = true; }));
  check_todays_sessions(community(), prefetch);
  ASSERT_EQ(handed.size(), 1u);
  ASSERT_EQ(handed[0].size(), 1u);
  EXPECT_EQ(handed[0][0].id, 5);

  panel.script("GET", "/sessions", RouteScript{.status = 500, .body = R"({"error":"down"})"});
  LogCapture log;
  check_todays_sessions(community(), prefetch);
  EXPECT_EQ(handed.size(), 1u);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN couldn't check today's sessions: ")) << lines[0];
}

TEST_F(BackgroundLoops, LoopReportsEveryFiveMinutesAndSurvivesAThrow) {
  sign_in();
  CountingClock clock;
  clock.stop_after = 3;
  int rounds = 0;
  EXPECT_THROW(repeat_for_ever(clock, kSteamAccountPeriod,
                               [&] {
                                 if (++rounds == 2) throw std::runtime_error("round went wrong");
                                 tell_steam_account(community(), with_steam);
                               },
                               "the Steam account loop"),
               StopLoop);
  EXPECT_EQ(rounds, 3);
  EXPECT_EQ(panel.requests_to("/me/steam").size(), 2u);
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::seconds>(3, 300s)));
}

TEST_F(BackgroundLoops, TurningPrefetchOnChecksAtOnce) {
  sign_in();
  panel.set_sessions({{"timezone", "UTC"}, {"sessions", nlohmann::json::array()}});
  ASSERT_EQ(f->call("set_prefetch_missions", R"({"enabled":false})").kind, testing::Answer::Kind::ok);
  ASSERT_EQ(f->call("set_prefetch_missions", R"({"enabled":true})").kind, testing::Answer::Kind::ok);
  // At once, not at the loop's next turn minutes later.
  EXPECT_TRUE(testing::holds_within(testing::promptly(), [&] { return !panel.requests_to("/sessions").empty(); }));
  EXPECT_EQ(panel.requests_to("/sessions").size(), 1u);
}

}  // namespace
}  // namespace orvex
