// Whole sync runs against the fake panel: several mods, failures, cancel, the unauthorized
// reply, the stream gate and the events the page sees.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_panel_files.h"
#include "sync/engine.h"
#include "sync/download.h"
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

std::string bytes_of(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + seed * 7) >> 2);
  return s;
}

struct ModSpec {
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
  std::vector<ModSpec> specs;
  std::mutex mutex;
  std::vector<SyncProgress> events;
  EngineOptions options;

  SyncRun() {
    api = new_api_client(*net::HttpClient::create(api_client_options()), panel.base(), panel.token());
    options.check_interval = std::chrono::milliseconds(20);
    options.idle_poll = std::chrono::milliseconds(10);
    options.download.retry_step = std::chrono::milliseconds(5);
    options.download.pause_poll = std::chrono::milliseconds(5);
  }
  fs::path mods_dir() const { return dir / "mods"; }
  void add_mod(ModSpec plan, const std::vector<FileFaults>& faults = {}) {
    nlohmann::json list = nlohmann::json::array();
    uint64_t total = 0;
    for (size_t k = 0; k < plan.files.size(); ++k) {
      auto& [path, bytes] = plan.files[k];
      files.set_file(plan.id, path, bytes, k < faults.size() ? faults[k] : FileFaults{});
      list.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}});
      total += bytes.size();
    }
    panel.set_manifest(plan.id, {{"id", plan.id}, {"name", plan.folder}, {"folder", plan.folder},
                                 {"version", "v1"}, {"size", total}, {"files", list}});
    ServerMod m;
    m.id = plan.id;
    m.name = plan.folder;
    m.folder = plan.folder;
    m.downloadable = true;
    m.version = "v1";
    mods.push_back(m);
    specs.push_back(std::move(plan));
  }
  Result<SyncProgress> run(StreamsChoice streams = {}, bool verify = false) {
    SyncFolders folders{mods_dir(), {}, false};
    return run_sync(api, 5, mods, folders, verify, streams, control,
                    [this](const SyncProgress& p) {
                      std::lock_guard lock(mutex);
                      events.push_back(p);
                    },
                    options);
  }
  size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  bool mod_matches(size_t k) const {
    for (auto& [path, bytes] : specs[k].files)
      if (get_file(mods_dir() / specs[k].folder / path) != bytes) return false;
    return true;
  }
};

ModSpec mod_spec(int64_t id, std::string folder, int files, size_t size) {
  ModSpec plan{id, std::move(folder), {}};
  for (int k = 0; k < files; ++k)
    plan.files.emplace_back(fmt::format("addons/f{}.pbo", k), bytes_of(size + k, static_cast<int>(id) * 10 + k));
  return plan;
}

TEST(SyncEngine, OneFailingModLeavesTheOthersDone) {
  SyncRun r;
  r.add_mod(mod_spec(1, "@alpha", 3, 40'000));
  r.add_mod(mod_spec(2, "@broken", 2, 30'000), {{.corrupt_at = 100}});
  r.add_mod(mod_spec(3, "@gamma", 4, 20'000));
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

TEST(SyncEngine, EventSequencesPerOutcome) {
  struct Case {
    const char* name;
    bool all_present;
    SyncPhase end;
  };
  for (const Case& c : {Case{"fresh", false, SyncPhase::done}, Case{"current", true, SyncPhase::done}}) {
    SCOPED_TRACE(c.name);
    SyncRun r;
    r.add_mod(mod_spec(1, "@a", 2, 10'000));
    if (c.all_present) {
      ASSERT_TRUE(r.run());
    }
    r.events.clear();
    auto result = r.run();
    ASSERT_TRUE(result);
    ASSERT_GE(r.events.size(), 2u);
    EXPECT_EQ(r.events.front().phase, SyncPhase::checking);
    EXPECT_EQ(r.events.back().phase, c.end);
    // Phases only move forward.
    std::vector<SyncPhase> seen;
    for (auto& e : r.events)
      if (seen.empty() || seen.back() != e.phase) seen.push_back(e.phase);
    std::vector<SyncPhase> want{SyncPhase::checking, SyncPhase::downloading, c.end};
    EXPECT_EQ(seen, want);
  }
}

TEST(SyncEngine, FixedThreeStreamsNeverRunMoreThanThree) {
  SyncRun r;
  r.add_mod(mod_spec(1, "@many", 12, 60'000));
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
  r.add_mod(mod_spec(1, "@big", 2, 200'000), {{.stall_after = 50'000}, {.stall_after = 50'000}});
  // The stalled transfers are stopped by the cancel itself, not by the panel letting go. The
  // cancel waits until the launcher has written what the panel sent, or a slow reader would
  // leave less to resume from than the check below expects.
  std::jthread canceller([&] {
    if (!r.files.wait_stalled(2)) return;
    auto holds_sent = [&](const char* name) {
      std::error_code ec;
      return fs::file_size(partial_path(r.mods_dir() / "@big/addons" / name), ec) >= 50'000u && !ec;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(holds_sent("f0.pbo") && holds_sent("f1.pbo")) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.control.cancel = true;
  });
  auto result = r.run({StreamsChoice::Kind::fixed, 2});
  canceller.join();
  r.files.release_stalls();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->phase, SyncPhase::cancelled);
  EXPECT_FALSE(result->error);
  EXPECT_EQ(result->mods[0].phase, ModPhase::queued);
  auto part = partial_path(r.mods_dir() / "@big/addons/f0.pbo");
  EXPECT_TRUE(fs::exists(part) || fs::exists(partial_path(r.mods_dir() / "@big/addons/f1.pbo")));

  r.files.set_faults(1, "addons/f0.pbo", {});
  r.files.set_faults(1, "addons/f1.pbo", {});
  r.control.cancel = false;
  size_t before = r.files.requests().size();
  auto again = r.run();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->phase, SyncPhase::done);
  EXPECT_TRUE(r.mod_matches(0));
  uint64_t sent = 0;
  auto reqs = r.files.requests();
  for (size_t k = before; k < reqs.size(); ++k) sent += reqs[k].bytes_sent;
  EXPECT_LT(sent, 400'001u - 50'000u);
}

TEST(SyncEngine, CancelWhileCheckingDownloadsNothing) {
  SyncRun r;
  r.add_mod(mod_spec(1, "@a", 1, 1000));
  r.add_mod(mod_spec(2, "@b", 1, 1000));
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
  r.add_mod(mod_spec(1, "@a", 3, 100'000), {{.stall_after = 10'000}, {.unauthorized_after = 0}});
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
  r.add_mod(mod_spec(1, "@outer", 1, 1000));
  r.add_mod(mod_spec(2, "@outer/inner", 1, 1000));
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
  r.add_mod(ModSpec{1, "@m", {{"addons/a.pbo", bytes_of(5000, 1)}, {"userconfig/notes.txt", bytes_of(300, 2)}}});
  r.add_mod(mod_spec(2, "@other", 2, 4000));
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
