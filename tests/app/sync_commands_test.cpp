// start_sync through the dispatcher against the fake panel: the thread, the events, the slot.

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support.h"
#include "support/bounded.h"
#include "support/fake_panel.h"
#include "support/fake_panel_files.h"

namespace orvex {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::CoreFixture;
using testing::FakeModFiles;
using testing::FakePanel;
using testing::TempDir;

std::string hex_sha256(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : testing::sha256(bytes)) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Records each event with whether a sync still held the slot when it was sent.
class SlotWatchingUi : public UiHost {
 public:
  explicit SlotWatchingUi(std::shared_ptr<SyncSlots> slots) : slots_(std::move(slots)) {}
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::string(payload), sync_running(*slots_)});
    cv_.notify_all();
  }
  bool bring_main_window_forward() override { return false; }
  bool has_main_window() override { return false; }
  void run_on_main(std::function<void()> fn) override { fn(); }

  struct Event {
    std::string name, payload;
    bool slot_held;
  };
  // Waits (generously) for the run's last event, among those after the first `after`.
  std::optional<Event> wait_end(size_t after = 0) {
    std::unique_lock lock(mutex_);
    bool ended = cv_.wait_for(lock, testing::stretched(std::chrono::seconds(60)), [&] {
      return events_.size() > after && events_.back().name != "sync-progress";
    });
    if (!ended) return std::nullopt;
    return events_.back();
  }
  size_t progress_events() {
    std::lock_guard lock(mutex_);
    return std::ranges::count(events_, std::string("sync-progress"), &Event::name);
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::shared_ptr<SyncSlots> slots_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

struct SyncCommands : ::testing::Test {
  FakePanel panel;
  FakeModFiles files{panel};
  TempDir mods;
  std::unique_ptr<CoreFixture> f;
  std::unique_ptr<SlotWatchingUi> ui;

  void SetUp() override {
    Settings s;
    s.base_url = panel.base();
    s.mods_dir = mods.path() / "mods";
    s.download_streams = 2;
    f = std::make_unique<CoreFixture>(s);
    ui = std::make_unique<SlotWatchingUi>(f->state->sync);
    f->state->app = ui.get();
    ASSERT_TRUE(save_sign_in(panel.base(), panel.token()));
    std::string bytes(50'000, 'x');
    files.set_file(7, "addons/a.pbo", bytes);
    panel.set_manifest(7, {{"id", 7}, {"name", "A"}, {"folder", "@a"}, {"version", "1"}, {"size", bytes.size()},
                           {"files", {{{"path", "addons/a.pbo"}, {"size", bytes.size()},
                                       {"sha256", hex_sha256(bytes)}}}}});
    json mod = {{"id", 7}, {"name", "A"}, {"folder", "@a"}, {"size", 50'000}, {"downloadable", true}};
    json server = {{"id", 3}, {"name", "S"}, {"host", "127.0.0.1"}, {"port", 2302}, {"state", "running"},
                   {"mods", {mod}}};
    panel.set_servers({{"community", "Panel"}, {"servers", {server}}});
  }
  void TearDown() override {
    // The run's thread must be done with the fixture before it goes.
    testing::holds_within(testing::stretched(std::chrono::seconds(60)), [&] { return !sync_running(*f->state->sync); });
    f->state->app = nullptr;
    delete_sign_in(panel.base());
  }
};

TEST_F(SyncCommands, RunEndsWithFinishedAfterTheSlotIsFree) {
  auto a = f->call("start_sync", R"({"serverId":3,"verify":false})");
  ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
  auto end = ui->wait_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->name, "sync-finished");
  EXPECT_FALSE(end->slot_held);
  EXPECT_NE(end->payload.find(R"("phase":"done")"), std::string::npos) << end->payload;
  EXPECT_GE(ui->progress_events(), 2u);
  EXPECT_EQ(testing::read_text(mods.path() / "mods/@a/addons/a.pbo"), std::string(50'000, 'x'));
}

TEST_F(SyncCommands, SecondStartWhileOneRunsIsRefused) {
  files.set_faults(7, "addons/a.pbo", {.stall_after = 1000});
  ASSERT_EQ(f->call("start_sync", R"({"serverId":3,"verify":false})").kind, Answer::Kind::ok);
  ASSERT_TRUE(files.wait_stalled(1));
  // The slot is looked at once, at the start: a second start that waits on the first run is
  // freed by the files, so that it fails within seconds.
  testing::ReleaseAfter bound(testing::promptly(), [&] {
    files.set_faults(7, "addons/a.pbo", {});
    files.release_stalls();
  });
  auto second = f->call("start_sync", R"({"serverId":3,"verify":true})");
  bound.dismiss();
  EXPECT_FALSE(bound.fired()) << "the second start waited on the first run";
  EXPECT_EQ(second.kind, Answer::Kind::error);
  EXPECT_NE(second.text.find("a sync is already running"), std::string::npos) << second.text;
  ASSERT_EQ(f->call("cancel_sync").kind, Answer::Kind::ok);
  files.release_stalls();
  auto end = ui->wait_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->name, "sync-finished");
  EXPECT_NE(end->payload.find(R"("phase":"cancelled")"), std::string::npos) << end->payload;
}

// The run's first wait, for the server list, ends with the cancel and not with the panel: while
// its own request is held, and while another command's request holds the list for everyone.
TEST_F(SyncCommands, CancelWhileTheServerListIsHeldEndsTheRunAsCancelled) {
  const struct {
    const char* name;
    bool held_by_another;
  } cases[] = {{"its own request", false}, {"the status command's request", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f->state->community.server_list.clear();
    const size_t before = panel.requests_to("/servers").size();
    panel.script("GET", "/servers", {.delay = std::chrono::seconds(120), .times = 1});
    auto requested = [&] {
      return testing::holds_within(testing::stretched(std::chrono::seconds(60)),
                                   [&] { return panel.requests_to("/servers").size() > before; });
    };
    std::optional<testing::ReleasableCall<Answer>> status;
    if (c.held_by_another) {
      status.emplace([&] { return f->call("server_status", R"({"serverId":3})"); }, [&] { panel.release_stalls(); });
      ASSERT_TRUE(requested());
    }
    const size_t events_before = ui->events().size();
    ASSERT_EQ(f->call("start_sync", R"({"serverId":3,"verify":false})").kind, Answer::Kind::ok);
    if (!c.held_by_another) {
      ASSERT_TRUE(requested());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The cancel is looked at every few tens of milliseconds; a run deaf to it is freed by the
    // panel soon after, so the test fails within seconds and TearDown finds it ended.
    auto cancelled = std::chrono::steady_clock::now();
    testing::ReleaseAfter bound(testing::promptly(), [&] { panel.release_stalls(); });
    ASSERT_EQ(f->call("cancel_sync").kind, Answer::Kind::ok);
    auto end = ui->wait_end(events_before);
    auto waited = std::chrono::steady_clock::now() - cancelled;
    bound.dismiss();
    panel.release_stalls();
    if (status) {
      EXPECT_TRUE(status->within(testing::promptly())) << "the status command went on holding the list";
    }
    EXPECT_FALSE(bound.fired()) << "the run went on until the panel let go";
    ASSERT_TRUE(end);
    EXPECT_LT(waited, testing::promptly());
    EXPECT_EQ(end->name, "sync-error");
    EXPECT_EQ(end->payload, R"({"kind":"cancelled","message":"cancelled"})");
    EXPECT_FALSE(end->slot_held);
    auto events = ui->events();
    EXPECT_FALSE(std::any_of(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end(),
                             [](const auto& e) { return e.name == "sync-progress"; }));
    // The list was asked for once: the run waited for the request already made.
    EXPECT_EQ(panel.requests_to("/servers").size(), before + 1);
    testing::holds_within(testing::stretched(std::chrono::seconds(60)), [&] { return !sync_running(*f->state->sync); });
  }
}

TEST_F(SyncCommands, UnknownServerEndsWithErrorAlone) {
  ASSERT_EQ(f->call("start_sync", R"({"serverId":99,"verify":false})").kind, Answer::Kind::ok);
  auto end = ui->wait_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->name, "sync-error");
  EXPECT_NE(end->payload.find("that server is no longer listed"), std::string::npos) << end->payload;
  EXPECT_EQ(ui->progress_events(), 0u);
}

TEST_F(SyncCommands, NoModsFolderIsASetupError) {
  ASSERT_TRUE(f->state->settings.change([](Settings& s) { s.mods_dir.reset(); }));
  auto a = f->call("start_sync", R"({"serverId":3,"verify":false})");
  EXPECT_EQ(a.kind, Answer::Kind::error);
  EXPECT_NE(a.text.find(R"("kind":"setup")"), std::string::npos) << a.text;
  EXPECT_NE(a.text.find("choose a mods folder first"), std::string::npos) << a.text;
}

// A 401 in the middle of a run: the last progress shows the run failed with the sign-in text,
// then "sync-error" of kind unauthorized follows and the stored sign-in is gone.
TEST_F(SyncCommands, UnauthorizedDuringARunEndsWithSyncErrorAndForgetsTheSignIn) {
  files.set_faults(7, "addons/a.pbo", {.unauthorized_after = 0});
  ASSERT_EQ(f->call("start_sync", R"({"serverId":3,"verify":false})").kind, Answer::Kind::ok);
  auto end = ui->wait_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->name, "sync-error");
  EXPECT_EQ(json::parse(end->payload), json({{"kind", "unauthorized"}, {"message", kUnauthorizedText}}));
  EXPECT_FALSE(end->slot_held);
  auto events = ui->events();
  ASSERT_GE(events.size(), 2u);
  const auto& last_progress = events[events.size() - 2];
  ASSERT_EQ(last_progress.name, "sync-progress");
  auto progress = json::parse(last_progress.payload);
  EXPECT_EQ(progress["phase"], "failed") << last_progress.payload;
  EXPECT_EQ(progress["error"], kUnauthorizedText) << last_progress.payload;
  EXPECT_EQ(std::ranges::count(events, std::string("sync-error"), &SlotWatchingUi::Event::name), 1);
  EXPECT_EQ(std::ranges::count(events, std::string("sync-finished"), &SlotWatchingUi::Event::name), 0);
  EXPECT_FALSE(load_sign_in(panel.base()));
}

// A run that tuned its stream count stores the best count for the community before the page
// hears it finished.
TEST_F(SyncCommands, LearnedCountIsStoredAfterTheRun) {
  ASSERT_TRUE(f->state->settings.change([](Settings& s) { s.download_streams.reset(); }));
  // Long enough for one whole tuning window on one stream.
  std::string bytes(450'000, 'y');
  files.set_file(7, "addons/a.pbo", bytes, {.throttle = 100'000});
  panel.set_manifest(7, {{"id", 7}, {"name", "A"}, {"folder", "@a"}, {"version", "1"}, {"size", bytes.size()},
                         {"files", {{{"path", "addons/a.pbo"}, {"size", bytes.size()}, {"sha256", hex_sha256(bytes)}}}}});
  ASSERT_EQ(f->call("start_sync", R"({"serverId":3,"verify":false})").kind, Answer::Kind::ok);
  auto end = ui->wait_end();
  ASSERT_TRUE(end);
  ASSERT_EQ(end->name, "sync-finished") << end->payload;
  auto record = json::parse(end->payload);
  EXPECT_EQ(record["phase"], "done");
  EXPECT_EQ(record["streams_learned"], 1) << end->payload;
  EXPECT_EQ(f->file_settings().learned_streams, (std::map<std::string, uint8_t>{{panel.base(), 1}}));
  EXPECT_FALSE(f->file_settings().download_streams);
}

TEST_F(SyncCommands, StatusReportsWithoutWriting) {
  json plain = {{"id", 8}, {"name", "W"}, {"folder", "@w"}, {"size", 1}, {"downloadable", false}};
  json broken = {{"id", 9}, {"name", "B"}, {"folder", "@b"}, {"size", 1}, {"downloadable", true}};
  json mod = {{"id", 7}, {"name", "A"}, {"folder", "@a"}, {"size", 50'000}, {"downloadable", true}};
  json server = {{"id", 3},          {"name", "S"},         {"host", "127.0.0.1"}, {"port", 2302},
                 {"state", "running"}, {"mods", {mod, plain, broken}},
                 {"creator_dlcs", {{{"folder", "vn"}, {"name", "VN"}}}}};
  panel.set_servers({{"community", "Panel"}, {"servers", {server}}});
  panel.set_json("GET", "/mods/9/manifest", {{"error", "boom"}}, 500);

  auto a = f->call("server_status", R"({"serverId":3})");
  ASSERT_EQ(a.kind, Answer::Kind::ok) << a.text;
  auto reply = json::parse(a.text);
  EXPECT_EQ(reply["mods"][0]["status"], "missing") << a.text;
  EXPECT_EQ(reply["mods"][0]["files"], 1);
  EXPECT_EQ(reply["mods"][0]["bytes"], 50'000);
  EXPECT_EQ(reply["mods"][1]["status"], "workshop");
  EXPECT_TRUE(reply["mods"][1]["path"].is_null());
  EXPECT_EQ(reply["mods"][2]["status"], "error");
  EXPECT_FALSE(reply["mods"][2]["error"].is_null());
  EXPECT_TRUE(reply["dlcs"][0]["installed"].is_null());
  // A status check writes nothing, not even the mods folder.
  EXPECT_FALSE(std::filesystem::exists(mods.path() / "mods"));

  // After a sync the mod is current.
  ASSERT_EQ(f->call("start_sync", R"({"serverId":3,"verify":false})").kind, Answer::Kind::ok);
  ASSERT_TRUE(ui->wait_end());
  auto after = json::parse(f->call("server_status", R"({"serverId":3})").text);
  EXPECT_EQ(after["mods"][0]["status"], "ok");
  EXPECT_EQ(after["mods"][0]["files"], 0);
}

}  // namespace
}  // namespace orvex
