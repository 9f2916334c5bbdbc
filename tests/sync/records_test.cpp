// The page-facing progress JSON, the throttled emission and the failure of one mod.
#include <atomic>

#include <gtest/gtest.h>

#include "sync/mod_plan.h"
#include "sync/records.h"

namespace orvex {
namespace {

SyncProgress sample() {
  SyncProgress p;
  p.server_id = -4;
  p.phase = SyncPhase::downloading;
  p.paused = true;
  p.verify = false;
  ModProgress a;
  a.id = 450814997;
  a.name = "CBA \"A3\"";
  a.folder = "@CBA_A3";
  a.phase = ModPhase::downloading;
  a.files_total = 3;
  a.files_done = 1;
  a.bytes_total = 18446744073709551615ull;
  a.bytes_done = 10;
  ModProgress b;
  b.id = 2;
  b.name = "Map";
  b.folder = "@map";
  b.phase = ModPhase::failed;
  b.removed = 4;
  b.linked = std::filesystem::path("/games/workshop/2");
  b.error = "downloading x.pbo: HTTP 500";
  p.mods = {a, b};
  p.bytes_total = 7;
  p.bytes_done = 5;
  p.current_file = "@CBA_A3/addons/é.pbo";
  p.current_files = {"@CBA_A3/a", "@map/b"};
  p.streams = 4;
  p.streams_learned = 6;
  return p;
}

TEST(SyncProgressJson, Golden) {
  EXPECT_EQ(
      *write_sync_progress(sample()),
      R"({"server_id":-4,"phase":"downloading","paused":true,"verify":false,"mods":[)"
      R"({"id":450814997,"name":"CBA \"A3\"","folder":"@CBA_A3","phase":"downloading","files_total":3,"files_done":1,)"
      R"("bytes_total":18446744073709551615,"bytes_done":10,"removed":0,"linked":null,"error":null},)"
      R"({"id":2,"name":"Map","folder":"@map","phase":"failed","files_total":0,"files_done":0,"bytes_total":0,)"
      R"("bytes_done":0,"removed":4,"linked":"/games/workshop/2","error":"downloading x.pbo: HTTP 500"}],)"
      R"("bytes_total":7,"bytes_done":5,"current_file":"@CBA_A3/addons/é.pbo","current_files":["@CBA_A3/a","@map/b"],)"
      R"("streams":4,"streams_learned":6,"error":null})");
  SyncProgress empty;
  empty.server_id = 1;
  empty.phase = SyncPhase::failed;
  empty.error = "creating /m: Not a directory (os error 20)";
  EXPECT_EQ(*write_sync_progress(empty),
            R"({"server_id":1,"phase":"failed","paused":false,"verify":false,"mods":[],"bytes_total":0,"bytes_done":0,)"
            R"("current_file":null,"current_files":[],"streams":1,"streams_learned":null,)"
            R"j("error":"creating /m: Not a directory (os error 20)"})j");
}

TEST(SyncProgressJson, PhaseTexts) {
  EXPECT_EQ(phase_text(SyncPhase::checking), "checking");
  EXPECT_EQ(phase_text(SyncPhase::cancelled), "cancelled");
  EXPECT_EQ(phase_text(ModPhase::waiting), "waiting");
  EXPECT_EQ(phase_text(ModPhase::queued), "queued");
}

struct RecordingHost : UiHost {
  std::vector<std::pair<std::string, std::string>> events;
  void emit(std::string_view e, std::string_view p) override { events.emplace_back(e, p); }
  bool bring_main_window_forward() override { return false; }
  bool has_main_window() override { return false; }
  void run_on_main(std::function<void()> fn) override { fn(); }
};

TEST(SyncProgressJson, InvalidUtf8LinkedPathDropsTheEmission) {
  SyncProgress p = sample();
  p.mods[1].linked = std::filesystem::path("/games/\xff");
  auto text = write_sync_progress(p);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
  RecordingHost host;
  emit_sync_progress(host, p);
  EXPECT_TRUE(host.events.empty());
  emit_sync_progress(host, sample());
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "sync-progress");
}

TEST(FailMod, SetsFlagsAndReplacesTheText) {
  std::vector<ModProgress> mods(2);
  ModPlan plan;
  fail_mod(mods, 1, plan, Error("HTTP 500").context("downloading a"));
  EXPECT_TRUE(plan.failed);
  EXPECT_EQ(mods[1].phase, ModPhase::failed);
  EXPECT_EQ(mods[1].error, "downloading a: HTTP 500");
  fail_mod(mods, 1, plan, Error("disk full"));
  EXPECT_EQ(mods[1].error, "disk full");
  EXPECT_EQ(mods[0].phase, ModPhase::waiting);
}

class ManualClock : public Clock {
 public:
  Monotonic now{std::chrono::hours(1)};
  Monotonic monotonic_now() override { return now; }
  Wall wall_now() override { return {}; }
  void sleep_for(std::chrono::nanoseconds d) override { now += d; }
};

TEST(ProgressContext, RefreshesSumsAndPauseAndThrottles) {
  std::atomic<bool> pause{false};
  ManualClock clock;
  std::vector<SyncProgress> sent;
  SyncProgress start;
  start.mods.resize(2);
  ProgressContext ctx(start, pause, [&](const SyncProgress& p) { sent.push_back(p); }, clock);
  ctx.record().mods[0].bytes_total = 10;
  ctx.record().mods[1].bytes_total = 18446744073709551615ull;
  ctx.record().mods[1].bytes_done = 3;
  pause = true;
  ctx.emit();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].paused);
  EXPECT_EQ(sent[0].bytes_total, 18446744073709551615ull);  // saturates
  EXPECT_EQ(sent[0].bytes_done, 3u);
  clock.now += std::chrono::milliseconds(149);
  EXPECT_FALSE(ctx.emit_throttled());
  clock.now += std::chrono::milliseconds(1);
  EXPECT_TRUE(ctx.emit_throttled());
  EXPECT_FALSE(ctx.emit_throttled());
  ctx.emit();  // always
  EXPECT_EQ(sent.size(), 3u);
}

TEST(Saturating, BothEnds) {
  EXPECT_EQ(saturating_apply(5, -7), 0u);
  EXPECT_EQ(saturating_apply(5, -5), 0u);
  EXPECT_EQ(saturating_apply(5, 2), 7u);
  EXPECT_EQ(saturating_apply(18446744073709551610ull, 100), 18446744073709551615ull);
  EXPECT_EQ(saturating_apply(3, INT64_MIN), 0u);
}

}  // namespace
}  // namespace orvex
