// Downloading one mod file from the fake panel: resume, retries, faults, pause and stop.
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "support/bounded.h"
#include "support/fake_panel_files.h"
#include "sync/download.h"
#include "sync_files.h"

namespace orvex {
namespace {

using testing::FakeModFiles;
using testing::FakePanel;
using testing::FileFaults;
using testing::get_file;
using testing::put_file;
using testing::sha256_hex;
using testing::SyncDir;
namespace fs = std::filesystem;

constexpr int64_t kMod = 12;
constexpr size_t kSize = 300 * 1024;
const std::string kPath = "addons/x y.pbo";

// A stop or pause is looked at every few tens of milliseconds, so one not seen within this was
// missed; the waits a test sets up for it to end are longer, yet fail it within seconds.
std::chrono::milliseconds seen_within() { return testing::stretched(std::chrono::milliseconds(2000)); }

std::string content() {
  std::string s(kSize, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7919) >> 3);
  return s;
}

struct DownloadFixture {
  FakePanel panel;
  FakeModFiles files{panel};
  SyncDir dir;
  std::string bytes = content();
  ManifestFile file{kPath, kSize, sha256_hex(bytes)};
  fs::path folder = dir / "@m";
  fs::path target = dir / "@m/addons/x y.pbo";
  fs::path part = dir / "@m/addons/x y.pbo.part";
  WorkerFlags flags;
  std::mutex mutex;
  std::vector<int64_t> deltas;
  std::vector<std::chrono::milliseconds> sleeps;
  DownloadOptions options;
  std::atomic<int> pause_waits{0};
  ApiClient api;

  explicit DownloadFixture(std::chrono::milliseconds stall = std::chrono::seconds(60)) {
    auto o = api_client_options();
    o.stall_limit = stall;
    api = new_api_client(*net::HttpClient::create(o), panel.base(), panel.token());
    options.retry_step = std::chrono::milliseconds(7);
    options.pause_poll = std::chrono::milliseconds(5);
    options.sleep = [this](std::chrono::milliseconds d) {
      if (d == options.pause_poll) ++pause_waits;
      {
        std::lock_guard lock(mutex);
        if (d == options.retry_step * (d / options.retry_step) && d >= options.retry_step) sleeps.push_back(d);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }
  Result<CachedFile> run(std::function<void(int64_t)> extra = {}) {
    return download_mod_file(api, kMod, file, folder, flags, [&](int64_t d) {
      {
        std::lock_guard lock(mutex);
        deltas.push_back(d);
      }
      if (extra) extra(d);
    }, options);
  }
  // Waits (generously) until the download has reported `n` bytes.
  bool wait_counted(int64_t n) {
    for (int i = 0; i < 20'000; ++i) {
      if (counted() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Lets the file through from now on: what frees a download that no longer ends a waiting read.
  void free_file() {
    files.set_faults(kMod, file.path, {});
    files.release_stalls();
  }
  int64_t counted() {
    std::lock_guard lock(mutex);
    return std::accumulate(deltas.begin(), deltas.end(), int64_t{0});
  }
  std::vector<std::pair<uint64_t, int>> exchanges() {
    std::vector<std::pair<uint64_t, int>> out;
    for (const auto& r : files.requests()) out.emplace_back(r.range_start, r.status);
    return out;
  }
};

TEST(DownloadModFile, ServerBehaviourByPartialState) {
  enum class Part { none, half, whole, too_long, garbage_whole };
  using Ex = std::vector<std::pair<uint64_t, int>>;
  struct Case {
    std::string name;
    FileFaults faults;
    Part part;
    std::string error;   // empty: success
    Ex exchanges;        // (range asked, status) per request
    uint64_t sent;       // body bytes the panel sent
    bool part_left;
    std::vector<int> retries;  // pauses in units of the retry step
  };
  const std::string p = kPath;
  const uint64_t half = 100'000;
  const std::vector<Case> cases = {
      {"fresh", {}, Part::none, "", {{0, 200}}, kSize, false, {}},
      {"resume", {}, Part::half, "", {{half, 206}}, kSize - half, false, {}},
      {"range ignored", {.ignore_range = true}, Part::half, "", {{half, 200}}, kSize, false, {}},
      {"whole partial", {}, Part::whole, "", {}, 0, false, {}},
      {"whole partial, wrong bytes", {}, Part::garbage_whole,
       p + " was corrupted in transit (checksum mismatch); sync again to retry it", {}, 0, false, {}},
      {"partial too long", {}, Part::too_long, "", {{0, 200}}, kSize, false, {}},
      {"always 416", {.always_416 = true}, Part::half, "downloading " + p + ": restarting " + p,
       {{half, 416}, {0, 416}, {0, 416}, {0, 416}}, 0, false, {1, 2, 3}},
      {"closes after 80000 bytes", {.close_after = 80'000}, Part::none, "",
       {{0, 200}, {80'000, 206}, {160'000, 206}, {240'000, 206}}, kSize, false, {1, 2, 3}},
      {"closes after 50000 bytes", {.close_after = 50'000}, Part::none,
       "downloading " + p + ": *",
       {{0, 200}, {50'000, 206}, {100'000, 206}, {150'000, 206}}, 200'000, true, {1, 2, 3}},
      {"one corrupted byte", {.corrupt_at = 123'456}, Part::none,
       p + " was corrupted in transit (checksum mismatch); sync again to retry it", {{0, 200}}, kSize, false, {}},
      {"body longer than the manifest", {.trailing = "EXTRA BYTES"}, Part::none, "", {{0, 200}}, kSize + 11, false, {}},
      {"401", {.unauthorized_after = 0}, Part::half, std::string(kUnauthorizedText), {{half, 401}}, 0, true, {}},
      {"404 four times", {.fail_status = 404, .fail_times = 4}, Part::none,
       "downloading " + p + ": " + p + " isn't available (the launcher may be turned off on this server)",
       {{0, 404}, {0, 404}, {0, 404}, {0, 404}}, 0, false, {1, 2, 3}},
      {"500 three times", {.fail_status = 500, .fail_times = 3}, Part::half, "",
       {{half, 500}, {half, 500}, {half, 500}, {half, 206}}, kSize - half, false, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    f.files.set_file(kMod, kPath, c.faults.trailing.empty() ? f.bytes : f.bytes, c.faults);
    switch (c.part) {
      case Part::none: break;
      case Part::half: put_file(f.part, f.bytes.substr(0, half)); break;
      case Part::whole: put_file(f.part, f.bytes); break;
      case Part::too_long: put_file(f.part, f.bytes + "tail"); break;
      case Part::garbage_whole: put_file(f.part, std::string(kSize, 'g')); break;
    }
    auto r = f.run();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().full_text();
      EXPECT_EQ(get_file(f.target), f.bytes);
      EXPECT_EQ(f.counted(), static_cast<int64_t>(kSize));
      struct stat st {};
      ASSERT_EQ(::stat(f.target.c_str(), &st), 0);
      EXPECT_EQ(*r, (CachedFile{kSize, mtime_ms(st), f.file.sha256}));
    } else {
      ASSERT_FALSE(r);
      if (c.error.ends_with("*")) {
        EXPECT_TRUE(r.error().full_text().starts_with(c.error.substr(0, c.error.size() - 1))) << r.error().full_text();
      } else {
        EXPECT_EQ(r.error().full_text(), c.error);
      }
      EXPECT_FALSE(fs::exists(f.target));
    }
    EXPECT_EQ(f.exchanges(), c.exchanges);
    EXPECT_EQ(f.files.bytes_sent(kMod, kPath), c.sent);
    EXPECT_EQ(fs::exists(f.part), c.part_left);
    if (c.part_left) {
      EXPECT_EQ(f.counted(), static_cast<int64_t>(fs::file_size(f.part)));
    }
    std::vector<int> retries;
    for (auto d : f.sleeps) retries.push_back(static_cast<int>(d / f.options.retry_step));
    EXPECT_EQ(retries, c.retries);
  }
}

TEST(DownloadModFile, ByteReportsOpenWithWhatIsThereAndTakeBackRestarts) {
  DownloadFixture f;
  f.files.set_file(kMod, kPath, f.bytes, {.ignore_range = true});
  put_file(f.part, f.bytes.substr(0, 1000));
  ASSERT_TRUE(f.run());
  ASSERT_GE(f.deltas.size(), 3u);
  EXPECT_EQ(f.deltas[0], 1000);
  EXPECT_EQ(f.deltas[1], -1000);
}

TEST(DownloadModFile, EmptyFileAndUpperCaseDigest) {
  DownloadFixture f;
  f.file = {"empty.txt", 0, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"};
  f.target = f.dir / "@m/empty.txt";
  put_file(f.target, "old content replaced");
  ASSERT_TRUE(f.run());
  EXPECT_EQ(get_file(f.target), "");
  EXPECT_TRUE(f.files.requests().empty());
  EXPECT_FALSE(fs::exists(f.dir / "@m/empty.txt.part"));
}

TEST(DownloadModFile, SystemErrorsReturnAtOnce) {
  DownloadFixture f;
  f.files.set_file(kMod, kPath, f.bytes);
  put_file(f.dir / "@m", "a file where the mod folder goes");
  auto r = f.run();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("os error"), std::string::npos);
  EXPECT_TRUE(f.files.requests().empty());

  DownloadFixture g;
  g.files.set_file(kMod, kPath, g.bytes);
  fs::create_directories(g.target / "inside");  // a non-empty folder where the file goes
  auto blocked = g.run();
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().text().find("os error"), std::string::npos);
  EXPECT_TRUE(fs::exists(g.part));  // verified bytes stay for the next try
}

TEST(DownloadModFile, NeverWritesThroughALinkedPartialFile) {
  DownloadFixture f;
  SyncDir outside;
  put_file(outside / "victim", "keep me");
  f.files.set_file(kMod, kPath, f.bytes);
  fs::create_directories(f.part.parent_path());
  put_file(outside / "whole", f.bytes);
  for (const auto& link_to : {outside / "victim", outside / "whole"}) {
    fs::remove(f.part);
    fs::create_symlink(link_to, f.part);
    auto r = f.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), f.part.string() + " is in the way: it is not a regular file");
    EXPECT_FALSE(fs::exists(f.target));
  }
  EXPECT_EQ(get_file(outside / "victim"), "keep me");
  EXPECT_TRUE(f.files.requests().empty());
}

// Every folder between the mod folder and the file must be a real folder of it; the mod
// folder itself and the mods folder may be links.
TEST(DownloadModFile, FoldersOnTheWayMustBeRealFolders) {
  const std::string path = "userconfig/deep/notes.txt";
  struct Case {
    const char* name;
    std::function<void(const fs::path& mods, const fs::path& outside)> setup;
    bool refused;
    fs::path lands;  // relative to the outside folder when accepted through a link, else to the mods folder
    bool outside;
  };
  const std::vector<Case> cases = {
      {"a link at the first folder", [](const fs::path& mods, const fs::path& outside) {
         fs::create_directories(mods / "@m");
         fs::create_symlink(outside, mods / "@m/userconfig");
       }, true, {}, false},
      {"a link further down", [](const fs::path& mods, const fs::path& outside) {
         fs::create_directories(mods / "@m/userconfig");
         fs::create_symlink(outside, mods / "@m/userconfig/deep");
       }, true, {}, false},
      {"a link to a folder that isn't there yet", [](const fs::path& mods, const fs::path& outside) {
         fs::create_directories(mods / "@m");
         fs::create_symlink(outside / "made-later", mods / "@m/userconfig");
       }, true, {}, false},
      {"plain folders, some missing", [](const fs::path& mods, const fs::path&) {
         fs::create_directories(mods / "@m/userconfig");
       }, false, "@m/userconfig/deep/notes.txt", false},
      {"the mod folder is a link", [](const fs::path& mods, const fs::path& outside) {
         fs::create_directories(mods);
         fs::create_directories(outside / "whole-mod");
         fs::create_symlink(outside / "whole-mod", mods / "@m");
       }, false, "whole-mod/userconfig/deep/notes.txt", true},
      {"the mods folder is a link", [](const fs::path& mods, const fs::path& outside) {
         fs::create_directories(outside / "all-mods");
         fs::create_symlink(outside / "all-mods", mods);
       }, false, "all-mods/@m/userconfig/deep/notes.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    SyncDir outside;
    const fs::path mods = f.dir / "mods";
    c.setup(mods, outside.path());
    f.folder = mods / "@m";
    f.file = {path, kSize, sha256_hex(f.bytes)};
    f.files.set_file(kMod, path, f.bytes);
    auto r = f.run();
    if (c.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().full_text(), "the server sent an unsafe path: " + path);
      EXPECT_TRUE(f.files.requests().empty());
      EXPECT_TRUE(fs::is_empty(outside.path())) << "written outside the mod folder";
    } else {
      ASSERT_TRUE(r) << r.error().full_text();
      EXPECT_EQ(get_file((c.outside ? outside.path() : mods) / c.lands), f.bytes);
    }
  }
}

TEST(DownloadModFile, StallEndedByTheStallLimitIsRetriedFromTheOffset) {
  constexpr std::chrono::seconds kStallLimit{3};
  DownloadFixture f(kStallLimit);
  f.files.set_file(kMod, kPath, f.bytes, {.stall_after = 120'000});
  // A download that leaves a stall to the panel is freed by it when the test leaves.
  testing::ReleasableCall<Result<CachedFile>> run([&] { return f.run(); }, [&] { f.free_file(); });
  // Each stall ends at the limit, and the next request follows it at once.
  for (size_t stalls = 1; stalls <= 2; ++stalls) {
    ASSERT_TRUE(f.files.wait_stalled(stalls));
    ASSERT_TRUE(testing::holds_within(kStallLimit + testing::promptly(), [&] { return f.files.requests().size() > stalls; }))
        << "stall " << stalls << " went on past the stall limit";
  }
  auto r = run.within(testing::promptly());
  ASSERT_TRUE(r.has_value()) << "the download went on after its last request";
  ASSERT_TRUE(*r) << r->error().full_text();
  EXPECT_EQ(get_file(f.target), f.bytes);
  auto ex = f.exchanges();
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_EQ(ex[1], (std::pair<uint64_t, int>{120'000, 206}));
  EXPECT_EQ(ex[2], (std::pair<uint64_t, int>{240'000, 206}));
  EXPECT_EQ(f.sleeps.size(), 2u);
  f.files.release_stalls();
}

TEST(DownloadModFile, StopMidBodyKeepsThePartial) {
  DownloadFixture f;
  f.files.set_file(kMod, kPath, f.bytes, {.throttle = 400'000});
  int64_t seen = 0;
  auto r = f.run([&](int64_t d) {
    seen += d;
    if (seen >= 50'000) f.flags.stop = true;
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(f.files.requests().size(), 1u);
  ASSERT_TRUE(fs::exists(f.part));
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(f.part)), f.counted());
  EXPECT_EQ(get_file(f.part), f.bytes.substr(0, fs::file_size(f.part)));
}

TEST(DownloadModFile, StopSeenWhileAReadWaits) {
  DownloadFixture f;  // the client's stall limit is a minute: only the stop can end the read
  f.files.set_file(kMod, kPath, f.bytes, {.stall_after = 50'000});
  // A download deaf to the stop is freed by the panel, so it fails here instead of waiting out
  // the stall limit.
  testing::ReleasableCall<Result<CachedFile>> run([&] { return f.run(); }, [&] { f.free_file(); });
  ASSERT_TRUE(f.files.wait_stalled(1));
  ASSERT_TRUE(f.wait_counted(50'000));  // everything before the stall is written: the read waits
  f.flags.stop = true;
  auto r = run.within(seen_within());
  ASSERT_TRUE(r.has_value()) << "the stop wasn't seen while the read waited";
  ASSERT_FALSE(*r);
  EXPECT_TRUE(r->error().is_cancelled());
  EXPECT_EQ(fs::file_size(f.part), 50'000u);
  f.files.release_stalls();
}

TEST(DownloadModFile, StopSeenDuringTheWaitBeforeARetry) {
  DownloadFixture f;
  // The download's own waiting, with a pause before the retry longer than the check allows.
  f.options.sleep = nullptr;
  // One bound for both: the wait the fault would sit out must stay twice the one allowed.
  const auto seen = seen_within();
  f.options.retry_step = 2 * seen;
  f.files.set_file(kMod, kPath, f.bytes, {.close_after = 10'000});
  std::chrono::steady_clock::time_point stopped;
  std::thread stopper([&] {
    // The first attempt has ended (its bytes are written, its connection dropped) before the stop.
    EXPECT_TRUE(f.wait_counted(10'000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopped = std::chrono::steady_clock::now();
    f.flags.stop = true;
  });
  auto r = f.run();
  auto waited = std::chrono::steady_clock::now() - stopped;
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().full_text();
  EXPECT_LT(waited, seen);
  EXPECT_EQ(f.files.requests().size(), 1u);
  EXPECT_EQ(fs::file_size(f.part), 10'000u);
}

TEST(DownloadModFile, PauseWhileAReadWaitsThenResumesWithARange) {
  DownloadFixture f;
  f.files.set_file(kMod, kPath, f.bytes, {.stall_after = 50'000});
  std::thread pauser([&] {
    EXPECT_TRUE(f.files.wait_stalled(1));
    EXPECT_TRUE(f.wait_counted(50'000));
    f.files.set_faults(kMod, kPath, {});
    f.flags.pause = true;
    // Released once the download has dropped the connection and waits out the pause.
    const auto until = std::chrono::steady_clock::now() + seen_within();
    while (f.pause_waits == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(f.pause_waits, 0) << "the pause wasn't seen while the read waited";
    // Freed at once rather than at the bound below.
    if (f.pause_waits == 0) f.free_file();
    f.flags.pause = false;
  });
  // A read deaf to the pause is freed by the panel, so that it fails here instead of waiting out
  // the stall limit.
  testing::ReleaseAfter bound(std::chrono::seconds(30), [&] { f.free_file(); });
  auto r = f.run();
  bound.dismiss();
  pauser.join();
  EXPECT_FALSE(bound.fired()) << "the read waited until the panel let go";
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(get_file(f.target), f.bytes);
  auto ex = f.exchanges();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[1], (std::pair<uint64_t, int>{50'000, 206}));
  EXPECT_TRUE(f.sleeps.empty());  // a pause is no failed attempt
  f.files.release_stalls();
}

}  // namespace
}  // namespace orvex
