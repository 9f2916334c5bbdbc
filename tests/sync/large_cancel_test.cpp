// A sync of a mod of a million files, cancelled at each step after its file list is read: the
// run ends soon after the cancel, however much it holds for the mod at that moment.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/bounded.h"
#include "support/fake_panel.h"
#include "support/largest_files.h"
#include "support/listing_hook.h"
#include "sync/engine.h"
#include "sync_files.h"

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakePanel;
namespace fs = std::filesystem;

constexpr size_t kFiles = 1'000'000;
// Letting go of the files to keep and the queued downloads, an allocation for each file, took
// about a second after the cancel; in a few allocations the run ends in under a tenth of one,
// most of it the manifest's own records. AddressSanitizer makes every release several times
// dearer: there those allocations took two seconds and more, the end a third of one; a busy
// machine stretches it further.
std::chrono::milliseconds ends_within() { return testing::stretched(std::chrono::milliseconds(500)); }

// The list as the community sends it: paths too long to be held inside their strings, as most are.
std::string million_file_list() {
  const std::string digest(64, 'a');
  std::string text = fmt::format(
      R"({{"id":1,"name":"@big","folder":"@big","version":"v1","size":{},"files":[)", kFiles);
  text.reserve(kFiles * 100);
  for (size_t i = 0; i < kFiles; ++i)
    fmt::format_to(std::back_inserter(text),
                   R"({}{{"path":"addons/d{:03}/f{:07}.paa","size":1,"sha256":"{}"}})",
                   i ? "," : "", i % 1000, i, digest);
  text += "]}";
  return text;
}

enum class Step { checks, listing, downloads };

class LargeModCancel : public ::testing::Test {
 protected:
  FakePanel panel;
  testing::SyncDir dir;
  ApiClient api =
      new_api_client(*net::HttpClient::create(api_client_options()), panel.base(), panel.token());
  SyncControl control;
  std::mutex mutex;
  std::condition_variable released;
  bool free_files = false;                        // guarded by mutex
  std::optional<Clock::time_point> cancelled_at;  // guarded by mutex

  void SetUp() override {
    testing::RouteScript list;
    list.status = 200;
    list.body = million_file_list();
    panel.script("GET", "/mods/1/manifest", std::move(list));
  }

  void start_case() {
    std::lock_guard lock(mutex);
    free_files = false;
    cancelled_at.reset();
    control.cancel = false;
  }

  void cancel_now() {
    std::lock_guard lock(mutex);
    if (cancelled_at) return;
    cancelled_at = Clock::now();
    control.cancel = true;
  }

  std::optional<Clock::time_point> cancelled() {
    std::lock_guard lock(mutex);
    return cancelled_at;
  }

  // Holds the first file's request until the run is over, cancelling the run as it arrives.
  void cancel_at_the_first_download() {
    panel.set_hook([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path.find("/mods/1/files/") == std::string::npos) return false;
      cancel_now();
      std::unique_lock lock(mutex);
      released.wait_for(lock, std::chrono::seconds(60), [&] { return free_files; });
      res.status = 503;
      return true;
    });
  }

  void let_files_go() {
    {
      std::lock_guard lock(mutex);
      free_files = true;
    }
    released.notify_all();
  }
};

TEST_F(LargeModCancel, EndsTheRunSoonAfterTheCancelAtEachStep) {
  ORVEX_SKIP_LARGEST_FILE_UNDER_THREAD_SANITIZER();
  const struct {
    const char* name;
    Step step;
  } cases[] = {
      {"while its files are checked", Step::checks},
      {"while its folder is listed", Step::listing},
      {"while its files download", Step::downloads},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panel.set_hook({});
    start_case();
    fs::path mods = dir / c.name;
    // A file of the player's own in the mod folder: the listing hands it out.
    if (c.step == Step::listing) {
      testing::put_file(mods / "@big" / "notes.txt", "mine");
      testing::on_listing_entry("notes.txt", [this] { cancel_now(); });
    }
    if (c.step == Step::downloads) cancel_at_the_first_download();

    ServerMod mod;
    mod.id = 1;
    mod.name = mod.folder = "@big";
    mod.version = "v1";
    mod.downloadable = true;
    EngineOptions options;
    options.check_interval = std::chrono::milliseconds(20);
    options.idle_poll = std::chrono::milliseconds(10);
    auto emitted = [&](const SyncProgress& p) {
      if (c.step == Step::checks && !p.mods.empty() && p.mods[0].phase == ModPhase::checking)
        cancel_now();
    };
    // A run deaf to the cancel is freed by the held file, so it fails here instead of hanging.
    testing::ReleaseAfter bound(std::chrono::seconds(10), [&] { let_files_go(); });
    auto result = run_sync(api, 5, {mod}, SyncFolders{mods, {}, false}, false,
                           StreamsChoice{StreamsChoice::Kind::fixed, 1}, control, emitted, options);
    const auto ended_at = Clock::now();
    bound.dismiss();
    let_files_go();
    const auto cancelled_when = cancelled();
    ASSERT_TRUE(cancelled_when) << "the run never reached the step";
    if (c.step == Step::listing) {
      EXPECT_TRUE(testing::listing_action_ran());
    }
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->phase, SyncPhase::cancelled);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended_at - *cancelled_when);
    EXPECT_LE(took, ends_within()) << "the run ended " << took.count() << " ms after the cancel";
  }
}

}  // namespace
}  // namespace orvex
