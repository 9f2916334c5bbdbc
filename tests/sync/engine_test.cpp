// Whole sync runs against the fake panel: several mods, failures, cancel, the unauthorized
// reply, the stream gate and the events the page sees.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "support/bounded.h"
#include "support/fake_panel_files.h"
#include "support/read_hook.h"
#include "disk_records.h"
#include "sync/engine.h"
#include "sync/download.h"
#include "sync/hash_threads.h"
#include "sync/local_cache.h"
#include "sync_files.h"

namespace orvex {
namespace {

using testing::FakeModFiles;
using testing::FakePanel;
using testing::FileFaults;
using testing::get_file;
using testing::sha256_hex;
using testing::SyncDir;
namespace fs = std::filesystem;

// A cancel or pause is looked at every few tens of milliseconds: a run still going `promptly()`
// after one didn't hear it. The test then frees it through the panel, so it fails within seconds.

std::string bytes_of(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + seed * 7) >> 2);
  return s;
}

struct TestMod {
  int64_t id;
  std::string folder;
  std::vector<std::pair<std::string, std::string>> files;  // path, bytes
};

struct SyncRun {
  FakePanel panel;
  FakeModFiles files{panel};
  SyncDir dir;
  ApiClient api;
  SyncControl control;
  std::vector<ServerMod> mods;
  std::vector<TestMod> planned;
  std::mutex mutex;
  std::vector<SyncProgress> events;
  // Sees each record as it is sent, on the run's thread.
  std::function<void(const SyncProgress&)> on_event;
  // Pauses the run once, as the first mod's check starts, before any file of it is hashed.
  void pause_as_the_first_check_starts() {
    on_event = [this, paused_once = false](const SyncProgress& p) mutable {
      if (!paused_once && !p.mods.empty() && p.mods[0].phase == ModPhase::checking) {
        control.pause = true;
        paused_once = true;
      }
    };
  }
  EngineOptions options;

  SyncRun() {
    api = new_api_client(*net::HttpClient::create(api_client_options()), panel.base(), panel.token());
    options.check_interval = std::chrono::milliseconds(20);
    options.idle_poll = std::chrono::milliseconds(10);
    options.download.retry_step = std::chrono::milliseconds(5);
    options.download.pause_poll = std::chrono::milliseconds(5);
  }
  fs::path mods_dir() const { return dir / "mods"; }
  // `more` adds or replaces members of the mod's manifest.
  void add_mod(TestMod plan, const std::vector<FileFaults>& faults = {}, const nlohmann::json& more = {}) {
    nlohmann::json list = nlohmann::json::array();
    uint64_t total = 0;
    for (size_t k = 0; k < plan.files.size(); ++k) {
      auto& [path, bytes] = plan.files[k];
      files.set_file(plan.id, path, bytes, k < faults.size() ? faults[k] : FileFaults{});
      list.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}});
      total += bytes.size();
    }
    nlohmann::json manifest = {{"id", plan.id}, {"name", plan.folder}, {"folder", plan.folder},
                               {"version", "v1"}, {"size", total}, {"files", list}};
    if (more.is_object()) manifest.update(more);
    panel.set_manifest(plan.id, manifest);
    ServerMod m;
    m.id = plan.id;
    m.name = plan.folder;
    m.folder = plan.folder;
    m.downloadable = true;
    m.version = "v1";
    mods.push_back(m);
    planned.push_back(std::move(plan));
  }
  Result<SyncProgress> run(StreamsChoice streams = {}, bool verify = false) {
    SyncFolders folders{mods_dir(), {}, false};
    return run_sync(api, 5, mods, folders, verify, streams, control,
                    [this](const SyncProgress& p) {
                      if (on_event) on_event(p);
                      std::lock_guard lock(mutex);
                      events.push_back(p);
                    },
                    options);
  }
  // Lets every file through from now on: what frees a run that no longer hears its cancel.
  void free_files() {
    for (const auto& mod : planned)
      for (const auto& [path, bytes] : mod.files) files.set_faults(mod.id, path, {});
    files.release_stalls();
  }
  size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  // Puts mod k's files in the mods folder as the panel serves them.
  void place(size_t k) {
    for (const auto& [path, bytes] : planned[k].files) testing::put_file(mods_dir() / planned[k].folder / path, bytes);
  }
  bool mod_matches(size_t k) const {
    for (auto& [path, bytes] : planned[k].files)
      if (get_file(mods_dir() / planned[k].folder / path) != bytes) return false;
    return true;
  }
};

TestMod test_mod(int64_t id, std::string folder, int files, size_t size) {
  TestMod plan{id, std::move(folder), {}};
  for (int k = 0; k < files; ++k)
    plan.files.emplace_back(fmt::format("addons/f{}.pbo", k), bytes_of(size + k, static_cast<int>(id) * 10 + k));
  return plan;
}

TEST(SyncEngine, OneFailingModLeavesTheOthersDone) {
  SyncRun r;
  r.add_mod(test_mod(1, "@alpha", 3, 40'000));
  r.add_mod(test_mod(2, "@broken", 2, 30'000), {{.corrupt_at = 100}});
  r.add_mod(test_mod(3, "@gamma", 4, 20'000));
  auto result = r.run();
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(result->phase, SyncPhase::failed);
  EXPECT_FALSE(result->error);
  EXPECT_EQ(result->mods[0].phase, ModPhase::done);
  EXPECT_EQ(result->mods[1].phase, ModPhase::failed);
  ASSERT_TRUE(result->mods[1].error);
  EXPECT_NE(result->mods[1].error->find("checksum mismatch"), std::string::npos);
  EXPECT_EQ(result->mods[2].phase, ModPhase::done);
  EXPECT_TRUE(r.mod_matches(0));
  EXPECT_TRUE(r.mod_matches(2));
  EXPECT_EQ(result->mods[0].bytes_done, result->mods[0].bytes_total);
  EXPECT_TRUE(result->current_files.empty());

  // A second run finds the finished mods by their caches and fetches no file of theirs again.
  size_t before = r.files.requests().size();
  auto again = r.run();
  ASSERT_TRUE(again);
  auto reqs = r.files.requests();
  for (size_t k = before; k < reqs.size(); ++k) EXPECT_EQ(reqs[k].mod_id, 2) << reqs[k].path;
}

// Every outcome's events: checking first, phases only forward, the outcome last.
TEST(SyncEngine, EventSequencesPerOutcome) {
  enum class Before { nothing, synced, cancelled };
  struct Case {
    const char* name;
    Before before;
    FileFaults faults;
    bool cancel_when_stalled;
    std::vector<SyncPhase> phases;
    bool unauthorized;
  };
  using P = SyncPhase;
  const std::vector<Case> cases = {
      {"fresh", Before::nothing, {}, false, {P::checking, P::downloading, P::done}, false},
      {"current", Before::synced, {}, false, {P::checking, P::downloading, P::done}, false},
      {"cancelled while downloading", Before::nothing, {.stall_after = 1000}, true,
       {P::checking, P::downloading, P::cancelled}, false},
      {"cancelled while checking", Before::cancelled, {}, false, {P::checking, P::cancelled}, false},
      {"a mod failed", Before::nothing, {.corrupt_at = 10}, false, {P::checking, P::downloading, P::failed}, false},
      {"unauthorized", Before::nothing, {.unauthorized_after = 0}, false, {P::checking, P::downloading, P::failed},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRun r;
    r.add_mod(test_mod(1, "@a", 2, 10'000), {c.faults, c.faults});
    if (c.before == Before::synced) {
      ASSERT_TRUE(r.run());
    }
    if (c.before == Before::cancelled) r.control.cancel = true;
    r.events.clear();
    std::jthread canceller;
    std::atomic<bool> freed{false};
    if (c.cancel_when_stalled) {
      canceller = std::jthread([&](std::stop_token ended) {
        if (!r.files.wait_stalled(1)) return;
        r.control.cancel = true;
        const auto until = std::chrono::steady_clock::now() + testing::promptly();
        while (!ended.stop_requested() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ended.stop_requested()) return;
        freed = true;
        r.free_files();
      });
    }
    // A run deaf to the cancel is freed by the stalled files, so that it fails here instead of hanging.
    testing::ReleaseAfter bound(std::chrono::seconds(30), [&] { r.free_files(); });
    auto result = r.run({StreamsChoice::Kind::fixed, 1});
    bound.dismiss();
    canceller.request_stop();
    if (canceller.joinable()) canceller.join();
    r.files.release_stalls();
    EXPECT_FALSE(bound.fired()) << "the run went on until the files let go";
    EXPECT_FALSE(freed) << "the run went on after the cancel until the files let go";
    if (c.unauthorized) {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is_unauthorized());
    } else {
      ASSERT_TRUE(result) << result.error().full_text();
      EXPECT_EQ(result->phase, c.phases.back());
    }
    ASSERT_GE(r.events.size(), 2u);
    std::vector<SyncPhase> seen;
    for (auto& e : r.events)
      if (seen.empty() || seen.back() != e.phase) seen.push_back(e.phase);
    EXPECT_EQ(seen, c.phases);
    // Only a run stopped by an error of its own carries one; a failed mod keeps it to itself.
    const SyncProgress& last = r.events.back();
    if (c.unauthorized) {
      EXPECT_EQ(last.error, std::string(kUnauthorizedText));
    } else {
      EXPECT_FALSE(last.error);
    }
  }
}

TEST(SyncEngine, FixedThreeStreamsNeverRunMoreThanThree) {
  SyncRun r;
  r.add_mod(test_mod(1, "@many", 12, 60'000));
  for (int k = 0; k < 12; ++k) r.files.set_faults(1, fmt::format("addons/f{}.pbo", k), {.throttle = 400'000});
  auto result = r.run({StreamsChoice::Kind::fixed, 3});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->phase, SyncPhase::done);
  EXPECT_EQ(result->streams, 3u);
  EXPECT_FALSE(result->streams_learned);
  size_t most = 0;
  for (auto& e : r.events) most = std::max(most, e.current_files.size());
  EXPECT_LE(most, 3u);
  EXPECT_GE(most, 2u);
  EXPECT_TRUE(r.mod_matches(0));
}

TEST(SyncEngine, CancelWhileDownloadingKeepsPartialFilesAndResumes) {
  SyncRun r;
  r.add_mod(test_mod(1, "@big", 2, 200'000), {{.stall_after = 50'000}, {.stall_after = 50'000}});
  // The stalled transfers are stopped by the cancel itself, not by the panel letting go, which
  // comes only when the cancel wasn't heard in time, well before the client's stall limit.
  testing::ReleasableCall<Result<SyncProgress>> run([&] { return r.run({StreamsChoice::Kind::fixed, 2}); },
                                                    [&] { r.free_files(); });
  ASSERT_TRUE(r.files.wait_stalled(2));
  // The cancel waits until the launcher has written what the panel sent, or a slow reader would
  // leave less to resume from than the check below expects.
  auto holds_sent = [&](const char* name) {
    std::error_code ec;
    return fs::file_size(partial_path(r.mods_dir() / "@big/addons" / name), ec) >= 50'000u && !ec;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(holds_sent("f0.pbo") && holds_sent("f1.pbo")) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.control.cancel = true;
  auto result = run.within(testing::promptly());
  r.files.release_stalls();
  ASSERT_TRUE(result.has_value()) << "the stalled reads went on until the panel let go";
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->phase, SyncPhase::cancelled);
  EXPECT_FALSE((*result)->error);
  EXPECT_EQ((*result)->mods[0].phase, ModPhase::queued);
  auto part = partial_path(r.mods_dir() / "@big/addons/f0.pbo");
  EXPECT_TRUE(fs::exists(part) || fs::exists(partial_path(r.mods_dir() / "@big/addons/f1.pbo")));

  r.files.set_faults(1, "addons/f0.pbo", {});
  r.files.set_faults(1, "addons/f1.pbo", {});
  r.control.cancel = false;
  // Exactly what the partial files lack is sent again, each from where its partial file ends.
  uint64_t kept = 0;
  std::map<std::string, uint64_t> resume_at;
  for (const char* name : {"f0.pbo", "f1.pbo"}) {
    std::error_code ec;
    uint64_t size = fs::file_size(partial_path(r.mods_dir() / "@big/addons" / name), ec);
    if (ec) size = 0;
    kept += size;
    resume_at[std::string("addons/") + name] = size;
  }
  size_t before = r.files.requests().size();
  auto again = r.run();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->phase, SyncPhase::done);
  EXPECT_TRUE(r.mod_matches(0));
  uint64_t sent = 0;
  auto reqs = r.files.requests();
  for (size_t k = before; k < reqs.size(); ++k) {
    sent += reqs[k].bytes_sent;
    EXPECT_EQ(reqs[k].range_start, resume_at[reqs[k].path]) << reqs[k].path;
  }
  EXPECT_EQ(reqs.size() - before, 2u);
  EXPECT_EQ(sent, 400'001u - kept);
}

// A pause moves no byte until it is lifted, then each file resumes with a ranged request from
// where its partial file ends.
TEST(SyncEngine, PauseHoldsEveryByteAndResumesWithARange) {
  SyncRun r;
  r.add_mod(test_mod(1, "@p", 1, 300'000), {{.throttle = 200'000}});
  std::atomic<int> pause_waits{0};
  r.options.download.pause_poll = std::chrono::milliseconds(2);
  r.options.download.sleep = [&](std::chrono::milliseconds d) {
    if (d == r.options.download.pause_poll) ++pause_waits;
    std::this_thread::sleep_for(d);
  };
  const fs::path part = partial_path(r.mods_dir() / "@p/addons/f0.pbo");
  auto part_size = [&]() -> uint64_t {
    std::error_code ec;
    uint64_t n = fs::file_size(part, ec);
    return ec ? 0 : n;
  };
  uint64_t held = 0;
  size_t requests_held = 0;
  bool moved = false;
  std::jthread pauser([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (part_size() < 30'000 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    r.control.pause = true;
    // The worker has dropped the connection and closed the file once it waits out the pause,
    // which it looks at every few milliseconds.
    const bool heard = testing::holds_within(testing::promptly(), [&] { return pause_waits > 0; });
    held = part_size();
    requests_held = r.files.requests().size();
    // Held until the page has been told of the pause, and for many more waits.
    auto told = [&] {
      std::lock_guard lock(r.mutex);
      return std::ranges::any_of(r.events, [](const SyncProgress& p) { return p.paused; });
    };
    int seen = pause_waits;
    if (heard) testing::holds_within(testing::promptly(), [&] { return pause_waits >= seen + 50 && told(); });
    moved = part_size() != held || r.files.requests().size() != requests_held;
    r.control.pause = false;
  });
  auto result = r.run({StreamsChoice::Kind::fixed, 1});
  pauser.join();
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(result->phase, SyncPhase::done);
  EXPECT_TRUE(r.mod_matches(0));
  EXPECT_FALSE(moved) << "bytes moved while paused";
  ASSERT_GT(pause_waits, 0);
  EXPECT_GE(held, 30'000u);
  auto reqs = r.files.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].range_start, held);
  EXPECT_EQ(reqs[1].status, 206);
  EXPECT_EQ(reqs[1].bytes_sent, 300'000u - held);
  EXPECT_TRUE(std::ranges::any_of(r.events, [](const SyncProgress& p) { return p.paused; }));
  EXPECT_FALSE(r.events.back().paused);
}

// A Cancel that comes while the run is paused ends it at once, at either stage: the player
// doesn't have to resume first. A run deaf to it is freed by lifting the pause, so it fails here.
TEST(SyncEngine, ACancelWhilePausedEndsTheRunAtOnce) {
  enum class Stage { checking, hashing, downloading };
  const struct {
    const char* name;
    Stage stage;
    unsigned hash_threads;
  } cases[] = {{"paused before a mod is checked", Stage::checking, 4},
               {"paused while a file is hashed, one at a time", Stage::hashing, 1},
               {"paused while a file is hashed, several at once", Stage::hashing, 4},
               {"paused while a file downloads", Stage::downloading, 4}};
  constexpr size_t kBlock = 1 << 20;  // a digest reads this much at a time
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRun r;
    r.options.hash_threads = c.hash_threads;
    std::atomic<size_t> read{0}, read_paused{0};
    std::atomic<int> pause_waits{0};
    r.options.download.sleep = [&](std::chrono::milliseconds d) {
      if (d == r.options.download.pause_poll) ++pause_waits;
      std::this_thread::sleep_for(d);
    };
    const fs::path part = partial_path(r.mods_dir() / "@p/addons/f0.pbo");
    if (c.stage == Stage::checking) {
      // In place already, so the check would hash it.
      TestMod mod = test_mod(1, "@p", 1, 300'000);
      testing::put_file(r.mods_dir() / "@p" / mod.files[0].first, mod.files[0].second);
      r.add_mod(std::move(mod));
      r.add_mod(test_mod(2, "@q", 1, 1000));
      r.control.pause = true;
    } else if (c.stage == Stage::hashing) {
      r.add_mod(test_mod(1, "@p", 1, 24 * kBlock));
      r.add_mod(test_mod(2, "@q", 1, 1000));
      r.place(0);
      // The pause comes two blocks into the file's digest.
      ASSERT_TRUE(testing::watch_reads(r.mods_dir() / "@p/addons/f0.pbo", [&](size_t n) {
        if (r.control.pause) read_paused += n;
        if ((read += n) >= 2 * kBlock) r.control.pause = true;
      }));
    } else {
      // A second file waits on the one stream: a worker that left only for want of work would
      // take it once the pause is lifted.
      r.add_mod(test_mod(1, "@p", 2, 300'000), {{.throttle = 200'000}, {.throttle = 200'000}});
    }
    testing::ReleasableCall<Result<SyncProgress>> run([&] { return r.run({StreamsChoice::Kind::fixed, 1}); },
                                                      [&] {
                                                        r.control.pause = false;
                                                        r.free_files();
                                                      });
    if (c.stage == Stage::checking) {
      // Both lists are fetched before the first mod's turn, where the pause holds the run.
      ASSERT_TRUE(testing::holds_within(testing::stretched(std::chrono::seconds(60)), [&] {
        return !r.panel.requests_to("/mods/1/manifest").empty() && !r.panel.requests_to("/mods/2/manifest").empty();
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else if (c.stage == Stage::hashing) {
      ASSERT_TRUE(testing::holds_within(testing::stretched(std::chrono::seconds(60)), [&] { return r.control.pause.load(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_LE(read_paused.load(), kBlock) << "the digest went on while paused";
    } else {
      ASSERT_TRUE(testing::holds_within(testing::stretched(std::chrono::seconds(60)), [&] {
        std::error_code ec;
        return fs::file_size(part, ec) >= 30'000 && !ec;
      }));
      r.control.pause = true;
      // The worker has put the file aside and waits out the pause.
      ASSERT_TRUE(testing::holds_within(testing::promptly(), [&] { return pause_waits > 0; }));
    }
    const size_t requests = r.files.requests().size();
    r.control.cancel = true;
    auto result = run.within(testing::promptly());
    testing::stop_watching_reads();
    ASSERT_TRUE(result.has_value()) << "the run waited for the pause to be lifted";
    ASSERT_TRUE(*result) << result->error().full_text();
    EXPECT_EQ((*result)->phase, SyncPhase::cancelled);
    EXPECT_FALSE((*result)->error);
    EXPECT_EQ(r.files.requests().size(), requests);
    if (c.stage == Stage::checking) {
      EXPECT_EQ((*result)->mods[0].phase, ModPhase::waiting);
      EXPECT_FALSE(fs::exists(r.mods_dir() / "@q"));
    } else if (c.stage == Stage::hashing) {
      EXPECT_EQ((*result)->mods[0].phase, ModPhase::checking);
      EXPECT_FALSE(fs::exists(r.mods_dir() / "@q"));
      EXPECT_LT(read.load(), 24 * kBlock) << "the digest ran to its end";
    } else {
      EXPECT_EQ((*result)->mods[0].phase, ModPhase::queued);
      EXPECT_TRUE(fs::exists(part));
    }
  }
}

// A run that stops early without a cancel (a mod's cache can't be written) ends the digests of
// the checks ahead of that mod within a block instead of waiting for their files. The file
// ahead reads a block in a fifth of a second until the test lets it go, which it does only for
// a run that went on past the bound.
TEST(SyncEngine, AnEarlyStopEndsTheDigestsAheadWithinABlock) {
  constexpr size_t kBlock = 1 << 20;  // a digest reads this much at a time
  SyncRun r;
  r.options.hash_threads = 4;
  r.add_mod(test_mod(1, "@a", 1, 1000));
  r.add_mod(test_mod(2, "@b", 1, 24 * kBlock));
  r.place(0);
  r.place(1);
  testing::put_file(r.mods_dir() / "@a/.orvex-sync.json/inside", "x");  // a folder where the cache goes
  std::mutex mutex;
  std::condition_variable freed;
  bool free = false;
  std::atomic<size_t> read{0};
  ASSERT_TRUE(testing::watch_reads(r.mods_dir() / "@b/addons/f0.pbo", [&](size_t n) {
    read += n;
    std::unique_lock lock(mutex);
    freed.wait_for(lock, std::chrono::milliseconds(200), [&] { return free; });
  }));
  auto let_go = [&] {
    {
      std::lock_guard lock(mutex);
      free = true;
    }
    freed.notify_all();
    r.control.pause = false;
  };
  // Paused as the first mod's check starts, before any file is hashed, until the digest ahead
  // has begun too: the stop comes while it runs.
  r.pause_as_the_first_check_starts();
  testing::ReleasableCall<Result<SyncProgress>> run([&] { return r.run({StreamsChoice::Kind::fixed, 1}, true); },
                                                    let_go);
  EXPECT_TRUE(testing::holds_within(testing::promptly(), [&] {
    std::lock_guard lock(r.mutex);
    return std::ranges::any_of(r.events, [](const SyncProgress& e) {
      return std::ranges::find(e.current_files, "@b/addons/f0.pbo") != e.current_files.end();
    });
  })) << "the digest ahead never began";
  r.control.pause = false;
  auto result = run.within(testing::promptly());
  let_go();
  testing::stop_watching_reads();
  ASSERT_TRUE(result.has_value()) << "the run waited for the digests ahead of the mod that stopped it";
  ASSERT_TRUE(*result) << result->error().full_text();
  EXPECT_EQ((*result)->phase, SyncPhase::failed);
  EXPECT_TRUE((*result)->error);
  EXPECT_EQ((*result)->mods[1].phase, ModPhase::waiting);
  EXPECT_LT(read.load(), 24 * kBlock) << "the digest ahead ran to its end";
  EXPECT_TRUE(r.files.requests().empty());
}

// However many files are hashed at once, a verify finds, downloads and caches what a check of
// one file after another does, checks one mod at a time in the server's order, and tells the
// page of the files it hashes only while it checks.
TEST(SyncEngine, TheSameRunHoweverManyFilesAreHashedAtOnce) {
  struct Seen {
    SyncProgress result;
    std::vector<std::string> requested;  // in the order asked, one stream
    std::vector<std::string> caches;
  };
  auto run_with = [](unsigned threads) -> Seen {
    SyncRun r;
    r.options.hash_threads = threads;
    r.add_mod(test_mod(1, "@whole", 9, 300'000));
    r.add_mod(test_mod(2, "@spoiled", 7, 2'500'000));
    r.add_mod(test_mod(3, "@missing", 3, 1000));
    r.add_mod(test_mod(4, "@partly", 12, 20'000));
    r.add_mod(test_mod(5, "@one", 1, 4'000'000));
    for (size_t k : {0u, 1u, 3u, 4u}) r.place(k);
    // A changed byte in a file of the right size is found only by hashing it.
    for (const char* path : {"@spoiled/addons/f2.pbo", "@spoiled/addons/f5.pbo", "@partly/addons/f11.pbo"}) {
      std::string bytes = get_file(r.mods_dir() / path);
      bytes[bytes.size() / 3] ^= 0x55;
      testing::put_file(r.mods_dir() / path, bytes);
    }
    fs::remove(r.mods_dir() / "@partly/addons/f3.pbo");
    auto result = r.run({StreamsChoice::Kind::fixed, 1}, true);
    EXPECT_TRUE(result) << result.error().full_text();
    Seen seen{result ? *result : SyncProgress{}, {}, {}};
    for (const auto& q : r.files.requests()) seen.requested.push_back(fmt::format("{}/{}", q.mod_id, q.path));
    for (size_t k = 0; k < r.planned.size(); ++k) {
      EXPECT_TRUE(r.mod_matches(k)) << k;
      auto cache = load_local_cache(r.mods_dir() / r.planned[k].folder);
      seen.caches.push_back(cache.version + ":" + std::to_string(cache.files.size()));
    }
    // The page saw one mod checked at a time, each after the one before it.
    size_t checked = 0;
    std::set<std::string> shown_downloading;
    for (const SyncProgress& e : r.events) {
      size_t checking = 0;
      for (size_t k = 0; k < e.mods.size(); ++k) {
        if (e.mods[k].phase != ModPhase::checking) continue;
        ++checking;
        EXPECT_GE(k + 1, checked) << "mod " << k << " was checked again";
        checked = std::max(checked, k + 1);
        for (size_t later = k + 1; later < e.mods.size(); ++later)
          EXPECT_EQ(e.mods[later].phase, ModPhase::waiting) << "mod " << later << " moved before mod " << k;
      }
      EXPECT_LE(checking, 1u);
      if (e.phase != SyncPhase::checking) shown_downloading.insert(e.current_files.begin(), e.current_files.end());
    }
    EXPECT_EQ(checked, r.planned.size());
    // Once the checks are over, only downloads are shown.
    std::set<std::string> downloaded;
    for (const auto& q : r.files.requests())
      for (const auto& mod : r.planned)
        if (mod.id == q.mod_id) downloaded.insert(mod.folder + "/" + q.path);
    for (const std::string& label : shown_downloading) EXPECT_TRUE(downloaded.contains(label)) << label;
    return seen;
  };
  const Seen one = run_with(1);
  EXPECT_EQ(one.result.phase, SyncPhase::done);
  EXPECT_EQ(one.requested,
            (std::vector<std::string>{"2/addons/f2.pbo", "2/addons/f5.pbo", "3/addons/f0.pbo", "3/addons/f1.pbo",
                                      "3/addons/f2.pbo", "4/addons/f3.pbo", "4/addons/f11.pbo"}));
  for (unsigned threads : {2u, 4u, 8u}) {
    SCOPED_TRACE(fmt::format("{} threads", threads));
    const Seen many = run_with(threads);
    ASSERT_EQ(many.result.mods.size(), one.result.mods.size());
    for (size_t k = 0; k < one.result.mods.size(); ++k) {
      EXPECT_EQ(many.result.mods[k].phase, one.result.mods[k].phase) << k;
      EXPECT_EQ(many.result.mods[k].files_total, one.result.mods[k].files_total) << k;
      EXPECT_EQ(many.result.mods[k].bytes_total, one.result.mods[k].bytes_total) << k;
    }
    EXPECT_EQ(many.requested, one.requested);
    EXPECT_EQ(many.caches, one.caches);
  }
}

// While the checks hash, the page is told of every file being hashed at once, the last to start
// as the current file: as many as there are threads, one on a disk hashed one file at a time.
// The threads take files of the mods after the one whose turn it is too.
TEST(SyncEngine, ThePageIsToldOfEveryFileBeingHashed) {
  const unsigned several = std::clamp(std::thread::hardware_concurrency(), 1u, kMostHashThreads);
  const struct {
    const char* name;
    std::optional<unsigned> chosen;
    const char* rotational;  // of the mods folder's disk, when not chosen
    unsigned threads;
    int mods, files;         // the mods, each with that many files
  } cases[] = {{"one chosen", 1, nullptr, 1, 2, 6},
               {"four chosen", 4, nullptr, 4, 2, 6},
               {"four chosen, one file in each mod", 4, nullptr, 4, 5, 1},
               {"the mods on a spinning disk", std::nullopt, "1\n", 1, 2, 6},
               {"the mods on a solid state disk", std::nullopt, "0\n", several, 2, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned threads = c.threads;
    SyncRun r;
    r.options.hash_threads = c.chosen;
    if (c.rotational) {
      // A stand-in for the system's records: everything on one disk, wherever the test's folder lies.
      testing::StandInDisks disks(r.dir / "records");
      disks.disk(c.rotational, "sd");
      disks.mount("/", "8:2", "ext4", "/dev/sdz2");
      r.options.disk_records = disks.records();
    }
    for (int m = 0; m < c.mods; ++m) {
      r.add_mod(test_mod(m + 1, fmt::format("@m{}", m), c.files, 1'500'000));
      r.place(static_cast<size_t>(m));
    }
    std::set<std::string> files;
    for (const auto& mod : r.planned)
      for (const auto& [path, bytes] : mod.files) files.insert(mod.folder + "/" + path);
    // Held before their first block, the files being hashed stay as they are until the pause is lifted.
    auto held = [&] {
      std::lock_guard lock(r.mutex);
      for (const SyncProgress& e : r.events)
        if (e.paused && e.phase == SyncPhase::checking && e.current_files.size() == threads) return true;
      return false;
    };
    r.pause_as_the_first_check_starts();
    testing::ReleasableCall<Result<SyncProgress>> run([&] { return r.run({StreamsChoice::Kind::fixed, 1}, true); },
                                                      [&] { r.control.pause = false; });
    EXPECT_TRUE(testing::holds_within(testing::promptly(), held)) << "no record named the files being hashed";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    r.control.pause = false;
    auto result = run.within(testing::promptly());
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(*result) << result->error().full_text();
    EXPECT_EQ((*result)->phase, SyncPhase::done);
    EXPECT_TRUE((*result)->current_files.empty());
    size_t most = 0;
    for (const SyncProgress& e : r.events) {
      if (e.phase != SyncPhase::checking) continue;
      most = std::max(most, e.current_files.size());
      std::set<std::string> distinct(e.current_files.begin(), e.current_files.end());
      EXPECT_EQ(distinct.size(), e.current_files.size());
      for (const std::string& label : e.current_files) EXPECT_TRUE(files.contains(label)) << label;
      if (!e.current_files.empty()) {
        EXPECT_EQ(e.current_file, e.current_files.back());
      }
    }
    EXPECT_EQ(most, threads);
  }
}

// A file list the panel holds, before its headers or in its body, ends with the cancel and not
// with the panel (or the request's limit of many minutes).
TEST(SyncEngine, CancelEndsARunWaitingForAFileList) {
  struct Case {
    const char* name;
    testing::RouteScript held;
  };
  const Case cases[] = {
      {"before the headers", {.delay = std::chrono::seconds(120)}},
      {"in the body", {.stall_after = 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRun r;
    r.add_mod(test_mod(1, "@a", 1, 1000));
    r.add_mod(test_mod(2, "@b", 1, 1000));
    r.panel.script("GET", "/mods/2/manifest", c.held);
    testing::ReleasableCall<Result<SyncProgress>> run([&] { return r.run(); }, [&] { r.panel.release_stalls(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r.panel.requests_to("/mods/2/manifest").empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    r.control.cancel = true;
    auto result = run.within(testing::promptly());
    r.panel.release_stalls();
    ASSERT_TRUE(result.has_value()) << "the run went on until the panel let go";
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->phase, SyncPhase::cancelled);
    EXPECT_FALSE((*result)->error);
    EXPECT_TRUE(r.files.requests().empty());
  }
}

TEST(SyncEngine, CancelWhileCheckingDownloadsNothing) {
  SyncRun r;
  r.add_mod(test_mod(1, "@a", 1, 1000));
  r.add_mod(test_mod(2, "@b", 1, 1000));
  r.control.cancel = true;
  auto result = r.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->phase, SyncPhase::cancelled);
  EXPECT_EQ(result->mods[0].phase, ModPhase::waiting);
  EXPECT_TRUE(r.files.requests().empty());
  EXPECT_FALSE(fs::exists(r.mods_dir() / "@a"));
}

TEST(SyncEngine, UnauthorizedBeatsCancel) {
  SyncRun r;
  r.add_mod(test_mod(1, "@a", 3, 100'000), {{.stall_after = 10'000}, {.unauthorized_after = 0}});
  // Both must have happened: the cancel waits for the panel's 401 as well as the stall.
  std::jthread canceller([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto answered_401 = [&] {
      for (const auto& q : r.files.requests()) if (q.status == 401) return true;
      return false;
    };
    while (!answered_401() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (r.files.wait_stalled(1)) r.control.cancel = true;
    r.files.release_stalls();
  });
  auto result = r.run({StreamsChoice::Kind::fixed, 2});
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_unauthorized());
  EXPECT_EQ(r.events.back().phase, SyncPhase::failed);
  EXPECT_EQ(r.events.back().error, std::string(kUnauthorizedText));
}

TEST(SyncEngine, LaterOfTwoNestedModFoldersFailsAsUnsafe) {
  SyncRun r;
  r.add_mod(test_mod(1, "@outer", 1, 1000));
  r.add_mod(test_mod(2, "@outer/inner", 1, 1000));
  auto result = r.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->mods[0].phase, ModPhase::done);
  EXPECT_EQ(result->mods[1].phase, ModPhase::failed);
  ASSERT_TRUE(result->mods[1].error);
  EXPECT_NE(result->mods[1].error->find("unsafe path"), std::string::npos);
}

// A folder inside a mod folder that is a link elsewhere: the files under it fail that mod as
// unsafe paths, nothing lands elsewhere, and the other mods sync.
TEST(SyncEngine, LinkedFolderInsideAModFailsThatModOnly) {
  SyncRun r;
  SyncDir outside;
  r.add_mod(TestMod{1, "@m", {{"addons/a.pbo", bytes_of(5000, 1)}, {"userconfig/notes.txt", bytes_of(300, 2)}}});
  r.add_mod(test_mod(2, "@other", 2, 4000));
  fs::create_directories(r.mods_dir() / "@m");
  fs::create_directory_symlink(outside.path(), r.mods_dir() / "@m/userconfig");
  auto result = r.run({StreamsChoice::Kind::fixed, 1});
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(result->phase, SyncPhase::failed);
  EXPECT_EQ(result->mods[0].phase, ModPhase::failed);
  EXPECT_EQ(result->mods[0].error, "the server sent an unsafe path: userconfig/notes.txt");
  EXPECT_EQ(result->mods[1].phase, ModPhase::done);
  EXPECT_TRUE(r.mod_matches(1));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// The manifests a sync fetches at once share one budget and wait their turn for it: honest ones
// all sync, and one whose values would pass eight times its text fails alone with the size text.
TEST(SyncEngine, ManifestsFetchedTogetherShareOneBudget) {
  SyncRun r;
  ManifestBudget budget(64ull << 20);
  r.options.manifest_budget = &budget;
  // A name of 3 MiB: each list needs 27 MiB, so no more than two are read at once.
  for (int64_t id = 1; id <= 6; ++id)
    r.add_mod(test_mod(id, fmt::format("@m{}", id), 1, 300 + id), {}, {{"name", std::string(3u << 20, 'n')}});
  r.add_mod(test_mod(7, "@hostile", 1, 300), {}, {{"extra", std::vector<int>(1u << 20, 0)}});
  auto result = r.run();
  ASSERT_TRUE(result) << result.error().full_text();
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(result->mods[k].phase, ModPhase::done) << k << ": " << result->mods[k].error.value_or("");
    EXPECT_TRUE(r.mod_matches(k)) << k;
  }
  EXPECT_EQ(result->mods[6].phase, ModPhase::failed);
  EXPECT_EQ(result->mods[6].error,
            "error decoding response body: too large to read: the values would take more than 16 MiB of memory");
  EXPECT_GE(budget.peak(), 27ull << 20);
  EXPECT_LE(budget.peak(), budget.total());
  EXPECT_EQ(budget.lent(), 0u);
}

// A prefetch waiting for room (here: never given back) still ends at once on Cancel.
TEST(SyncEngine, CancelEndsAManifestFetchWaitingForRoom) {
  using namespace std::chrono_literals;
  SyncRun r;
  ManifestBudget budget(64ull << 20);
  r.options.manifest_budget = &budget;
  r.add_mod(test_mod(1, "@a", 1, 300));
  r.add_mod(test_mod(2, "@b", 1, 300));
  const std::atomic<bool> never{false};
  auto all = budget.take(budget.total(), never);
  ASSERT_TRUE(all);
  auto run = std::async(std::launch::async, [&] { return r.run(); });
  auto asked = [&] { return r.panel.requests_to("/mods/1/manifest").size() + r.panel.requests_to("/mods/2/manifest").size(); };
  testing::holds_within(testing::stretched(5s), [&] { return asked() >= 2; });
  EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout);
  r.control.cancel = true;
  auto ended = run.wait_for(testing::promptly());
  if (ended != std::future_status::ready) all->release();
  ASSERT_EQ(ended, std::future_status::ready);
  auto result = run.get();
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(result->phase, SyncPhase::cancelled);
  EXPECT_TRUE(r.files.requests().empty());
  EXPECT_FALSE(fs::exists(r.mods_dir() / "@a"));
}

// A path longer than the system can name would be made one folder at a time, leaving a tree
// no later plan could list: it is refused before the mod folder is even made.
TEST(SyncEngine, AManifestPathTheSystemCannotNameFailsThatModBeforeAnythingIsMade) {
  SyncRun r;
  std::string deep;
  for (int k = 0; k < 2099; ++k) deep += "x/";
  deep += "f.pbo";
  r.add_mod(TestMod{1, "@m", {{"addons/a.pbo", bytes_of(500, 1)}, {deep, bytes_of(10, 2)}}});
  r.add_mod(test_mod(2, "@other", 1, 400));
  auto result = r.run();
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(result->mods[0].phase, ModPhase::failed);
  EXPECT_EQ(result->mods[0].error, "the server sent an unsafe path: " + quote_ends(deep));
  EXPECT_FALSE(fs::exists(r.mods_dir() / "@m"));
  EXPECT_EQ(result->mods[1].phase, ModPhase::done);
}

// A mod folder that already holds a tree too deep for any path (left by an older sync, listed
// in its cache) is planned and cleaned by the next sync of a sane manifest.
TEST(SyncEngine, ATreeTooDeepForAnyPathIsCleanedByTheNextSync) {
  SyncRun r;
  r.add_mod(TestMod{1, "@m", {{"addons/a.pbo", bytes_of(500, 1)}}});
  const fs::path mod = r.mods_dir() / "@m";
  const std::string segment(40, 'x');
  const std::string deep = testing::make_deep_tree(mod, 150, segment, "f.pbo", "old");
  ASSERT_GT((mod / deep).native().size(), 4096u);
  ASSERT_TRUE(write_local_cache(mod / ".orvex-sync.json", LocalCache{"v0", {{deep, {3, 0, sha256_hex("old")}}}}));

  auto result = r.run();
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(result->mods[0].phase, ModPhase::done) << result->mods[0].error.value_or("");
  EXPECT_EQ(result->mods[0].removed, 1u);
  EXPECT_FALSE(fs::exists(mod / segment));
  EXPECT_TRUE(r.mod_matches(0));
}

TEST(SyncEngine, NoDownloadableModsEndsDone) {
  SyncRun r;
  ServerMod m;
  m.id = 9;
  m.folder = "@x";
  r.mods.push_back(m);
  auto result = r.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->phase, SyncPhase::done);
  EXPECT_TRUE(result->mods.empty());
  EXPECT_TRUE(fs::is_directory(r.mods_dir()));
}

}  // namespace
}  // namespace orvex
