// The speed test against a throttled fake panel: windows, events, the stored count, the slot.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "speedtest/speed_test.h"
#include "support.h"
#include "support/fake_panel.h"
#include "support/bounded.h"
#include "support/fake_panel_files.h"
#include "sync/stream_tuner.h"

namespace orvex {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::CoreFixture;
using testing::FakeModFiles;
using testing::FakePanel;

constexpr size_t kFile = 256 * 1024;
constexpr size_t kPerFile = 300'000;
constexpr size_t kTotal = 700'000;

struct SpeedTest : ::testing::Test {
  FakePanel panel;
  FakeModFiles files{panel};
  std::unique_ptr<CoreFixture> f;

  void SetUp() override {
    Settings s;
    s.base_url = panel.base();
    f = std::make_unique<CoreFixture>(s);
    ASSERT_TRUE(save_sign_in(panel.base(), panel.token()));
    json list = json::array();
    for (int k = 0; k < 3; ++k) {
      std::string path = "addons/big" + std::to_string(k) + ".pbo";
      files.set_file(4, path, std::string(kFile + k, 'a'), {.throttle = kPerFile});
      list.push_back({{"path", path}, {"size", kFile + k}, {"sha256", std::string(64, '0')}});
    }
    list.push_back({{"path", "small.txt"}, {"size", 10}, {"sha256", std::string(64, '0')}});
    panel.set_manifest(4, {{"id", 4}, {"name", "Big"}, {"folder", "@big"}, {"version", "1"}, {"size", 3 * kFile},
                           {"files", list}});
    json mod = {{"id", 4}, {"name", "Big"}, {"folder", "@big"}, {"size", 3 * kFile}, {"downloadable", true}};
    json server = {{"id", 1}, {"name", "S"}, {"host", "127.0.0.1"}, {"port", 2302}, {"state", "running"},
                   {"mods", {mod}}};
    panel.set_servers({{"community", "Panel"}, {"servers", {server, server}}});
    files.set_total_throttle(kTotal);
  }
  void TearDown() override { delete_sign_in(panel.base()); }

  // Long enough for a few blocks of each file through the throttle on an idle machine, longer
  // on a loaded one, where a connection alone may take as long.
  const std::chrono::milliseconds window = testing::stretched(std::chrono::milliseconds(400));

  SpeedTestContext context() {
    return SpeedTestContext{f->state->sync, f->state->community, f->state->settings, &f->ui,
                            {.smallest_file = kFile, .window = window}};
  }
};

TEST_F(SpeedTest, ClimbsUntilTheThrottleAndStoresTheBestCount) {
  // The total cap of 700 kB/s stops the climb well before 10 streams. A loaded machine's own noise
  // can climb where the throttle would not (each window a little faster than the last, the machine
  // and not the cap holding it back); three climbs to the top in a row say the climb doesn't stop.
  std::vector<std::string> outcomes;
  for (int attempt = 0; attempt < 3; ++attempt) {
    f->ui.events.clear();
    auto ctx = context();
    auto outcome = speed_test_blocking(ctx);
    ASSERT_TRUE(outcome) << outcome.error().message;
    outcomes.push_back(*outcome);
    auto reply = json::parse(*outcome);
    ASSERT_EQ(reply["kind"], "measured") << *outcome;
    auto windows = reply["windows"];
    ASSERT_GE(windows.size(), 2u);
    // The windows follow the tuner exactly: replaying their rates gives the same counts and best.
    StreamTuner replay(1, false);
    for (const auto& w : windows) {
      EXPECT_EQ(w["streams"], replay.current) << *outcome;
      tune_streams(replay, w["rate"].get<double>());
      // No window beats the throttle: a slow machine only ever measures less.
      double allowed = std::min(w["streams"].get<double>() * kPerFile, double(kTotal));
      EXPECT_LE(w["rate"].get<double>(), 1.1 * allowed) << *outcome;
    }
    EXPECT_EQ(reply["best_streams"], replay.best);
    size_t events = std::ranges::count(f->ui.events, std::string("speedtest-progress"),
                                       &std::pair<std::string, std::string>::first);
    EXPECT_EQ(events, windows.size());
    EXPECT_EQ(f->file_settings().learned_streams.at(panel.base()), replay.best);
    EXPECT_FALSE(f->state->sync->running_speed_test.with([](auto& held) { return bool(held); }));
    // One manifest a run although two servers list the mod.
    EXPECT_EQ(panel.requests_to("/mods/4/manifest").size(), outcomes.size());
    if (windows.back()["streams"].get<unsigned>() < 10u) return;
  }
  ADD_FAILURE() << "each run climbed to 10 streams through a cap of " << kTotal << " B/s:\n"
                << fmt::format("{}", fmt::join(outcomes, "\n"));
}

TEST_F(SpeedTest, RefusedWhileASyncRunsAndNoFilesIsNotAFailure) {
  auto sync = claim_running_sync(f->state->sync);
  ASSERT_TRUE(sync);
  auto ctx = context();
  auto refused = speed_test_blocking(ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "wait for the mod sync to finish first");
  sync->release();

  ctx.options.smallest_file = kFile * 4;
  auto none = speed_test_blocking(ctx);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, R"({"kind":"no_files"})");
  EXPECT_TRUE(f->file_settings().learned_streams.empty());
}

TEST_F(SpeedTest, CancelEndsTheTestAsCancelledAndStoresNothing) {
  ASSERT_EQ(f->call("cancel_speed_test").kind, Answer::Kind::ok);  // nothing runs: no effect
  // The cancel comes while a window measures. The window is twice what the cancel may take, so
  // a window deaf to it fails the check within seconds.
  auto ctx = context();
  const auto promptly = testing::promptly();
  ctx.options.window = 2 * promptly;
  std::chrono::steady_clock::time_point cancelled;
  std::jthread canceller([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (files.requests().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancelled = std::chrono::steady_clock::now();
    EXPECT_EQ(f->call("cancel_speed_test").kind, Answer::Kind::ok);
  });
  auto outcome = speed_test_blocking(ctx);
  auto ended = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_LT(ended - cancelled, promptly);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, CommandErrorKind::cancelled);
  EXPECT_TRUE(f->file_settings().learned_streams.empty());
}

// Before any window: the server list or a file list the panel holds (before its headers or in
// its body) ends with the cancel, not with the panel or the request's limit.
TEST_F(SpeedTest, CancelEndsTheTestWhileItChoosesItsFiles) {
  struct Case {
    const char* name;
    const char* path;
    testing::RouteScript held;
  };
  const Case cases[] = {
      {"server list before its headers", "/servers", {.delay = std::chrono::seconds(120), .times = 1}},
      {"file list in its body", "/mods/4/manifest", {.stall_after = 10, .times = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel.script("GET", c.path, c.held);
    auto ctx = context();
    // The cancel is looked at every few tens of milliseconds; a test deaf to it is freed by the
    // panel soon after the cancel, so it fails here within seconds.
    testing::ReleasableCall<CommandResult<std::string>> run([&] { return speed_test_blocking(ctx); },
                                                            [&] { panel.release_stalls(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (panel.requests_to(c.path).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(f->call("cancel_speed_test").kind, Answer::Kind::ok);
    auto outcome = run.within(testing::promptly());
    panel.release_stalls();
    panel.clear_requests();
    ASSERT_TRUE(outcome.has_value()) << "the test went on until the panel let go";
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().kind, CommandErrorKind::cancelled);
    EXPECT_TRUE(files.requests().empty());
  }
}

// Failing replies are errors, never measured bytes: when every thread of a window fails, the
// test fails with the first thread's error and stores nothing; a 401 also forgets the sign-in.
TEST_F(SpeedTest, WindowWhoseThreadsAllFailFailsTheTest) {
  struct Case {
    const char* name;
    testing::FileFaults faults;
    CommandErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"401", {.unauthorized_after = 0}, CommandErrorKind::unauthorized, std::string(kUnauthorizedText)},
      {"500", {.fail_status = 500, .fail_times = 1000}, CommandErrorKind::error,
       "loading a mod file failed: HTTP 500 scripted failure"},
      {"404", {.fail_status = 404, .fail_times = 1000}, CommandErrorKind::error,
       "a mod file isn't available (the launcher may be turned off on this server)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_sign_in(panel.base(), panel.token()));
    f->ui.events.clear();
    for (int k = 0; k < 3; ++k) files.set_faults(4, "addons/big" + std::to_string(k) + ".pbo", c.faults);
    auto ctx = context();
    auto outcome = speed_test_blocking(ctx);
    ASSERT_FALSE(outcome) << *outcome;
    EXPECT_EQ(outcome.error().kind, c.kind);
    EXPECT_EQ(outcome.error().message, c.message);
    EXPECT_EQ(load_sign_in(panel.base()).has_value(), c.kind != CommandErrorKind::unauthorized);
    EXPECT_TRUE(f->ui.events.empty());
    EXPECT_TRUE(f->file_settings().learned_streams.empty());
    EXPECT_FALSE(f->state->sync->running_speed_test.with([](auto& held) { return bool(held); }));
  }
}

// A thread whose file fails only stops itself: the window's rate comes from the others.
TEST_F(SpeedTest, OneFailingThreadLeavesTheOthersMeasuring) {
  // The largest file, which the first thread starts on, lasts ten windows.
  files.set_faults(4, "addons/big2.pbo", {.throttle = (kFile + 2) * 1000 / (10 * static_cast<size_t>(window.count()))});
  files.set_faults(4, "addons/big1.pbo", {.fail_status = 500, .fail_times = 1000});
  auto ctx = context();
  auto outcome = speed_test_blocking(ctx);
  ASSERT_TRUE(outcome) << outcome.error().message;
  auto reply = json::parse(*outcome);
  EXPECT_EQ(reply["kind"], "measured") << *outcome;
  ASSERT_GE(reply["windows"].size(), 2u) << *outcome;
  EXPECT_EQ(reply["windows"][1]["streams"], 2) << *outcome;
  EXPECT_TRUE(f->file_settings().learned_streams.contains(panel.base()));
}

}  // namespace
}  // namespace orvex
