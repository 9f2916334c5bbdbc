// Planning one mod folder: modes, folder states, the digest cache and the removal rules.
#include <algorithm>
#include <atomic>
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "sync/finish.h"
#include "sync/mod_plan.h"
#include "support/read_hook.h"
#include "sync_files.h"

namespace orvex {
namespace {

using testing::put_file;
using testing::set_mtime_ms;
using testing::sha256_hex;
using testing::SyncDir;
namespace fs = std::filesystem;

constexpr uint64_t kTime = 1700000000000;

struct PlanFixture {
  SyncDir dir;
  fs::path mod = dir / "@m";
  Manifest manifest;
  std::atomic<bool> cancel{false};
  std::vector<std::string> hashed;

  PlanFixture() {
    manifest.id = 3;
    manifest.folder = "@m";
    manifest.version = "v2";
    manifest.files = {{"a", 3, sha256_hex("aaa")}, {"sub/b", 2, sha256_hex("bb")}};
  }
  void put(const std::string& rel, std::string_view bytes) {
    put_file(mod / rel, bytes);
    set_mtime_ms(mod / rel, kTime);
  }
  void cache(std::map<std::string, CachedFile> files) {
    ASSERT_TRUE(write_local_cache(mod / ".orvex-sync.json", LocalCache{"v1", std::move(files)}));
  }
  Result<ModPlan> plan(CheckMode mode, bool remove_unknown = false) {
    hashed.clear();
    return plan_mod_folder(dir.path(), manifest, mode, remove_unknown, cancel,
                           [&](std::string_view p) { hashed.emplace_back(p); });
  }
};

// The paths of a plan's downloads, which it gives as places in the manifest.
std::vector<std::string> paths_of(const Manifest& manifest, const std::vector<size_t>& downloads) {
  std::vector<std::string> out;
  for (size_t k : downloads) out.push_back(manifest.files.at(k).path);
  return out;
}

TEST(PlanModFolder, ModeByFolderStateByCache) {
  enum class State { missing, complete_no_cache, complete_cached, changed_same_stat, server_changed, wrong_size };
  struct Case {
    State state;
    CheckMode mode;
    std::vector<std::string> downloads;
    std::vector<std::string> hashed;
  };
  using M = CheckMode;
  const std::vector<std::string> both = {"a", "sub/b"};
  const std::vector<Case> cases = {
      {State::missing, M::status, both, {}},
      {State::missing, M::sync, both, {}},
      {State::missing, M::verify, both, {}},
      {State::complete_no_cache, M::status, both, {}},
      {State::complete_no_cache, M::sync, {}, both},
      {State::complete_no_cache, M::verify, {}, both},
      {State::complete_cached, M::status, {}, {}},
      {State::complete_cached, M::sync, {}, {}},
      {State::complete_cached, M::verify, {}, both},
      {State::changed_same_stat, M::status, {}, {}},
      {State::changed_same_stat, M::sync, {}, {}},
      {State::changed_same_stat, M::verify, {"a"}, both},
      {State::server_changed, M::status, {"a"}, {}},
      {State::server_changed, M::sync, {"a"}, {}},
      {State::server_changed, M::verify, {}, both},
      {State::wrong_size, M::status, both, {}},
      {State::wrong_size, M::sync, {"a"}, {"sub/b"}},
      {State::wrong_size, M::verify, {"a"}, {"sub/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state) * 10 + static_cast<int>(c.mode));
    PlanFixture f;
    if (c.state != State::missing) {
      f.put("a", c.state == State::changed_same_stat ? "aXa" : c.state == State::wrong_size ? "aaaa" : "aaa");
      f.put("sub/b", "bb");
    }
    if (c.state == State::complete_cached || c.state == State::changed_same_stat || c.state == State::server_changed)
      f.cache({{"a", {3, kTime, c.state == State::server_changed ? sha256_hex("old") : sha256_hex("aaa")}},
               {"sub/b", {2, kTime, sha256_hex("bb")}}});
    auto plan = f.plan(c.mode);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->folder, f.mod);
    EXPECT_EQ(paths_of(f.manifest, plan->downloads), c.downloads);
    EXPECT_EQ(f.hashed, c.hashed);
    EXPECT_TRUE(plan->removals.empty());
    for (const auto& file : f.manifest.files) {
      bool downloaded = std::find(c.downloads.begin(), c.downloads.end(), file.path) != c.downloads.end();
      ASSERT_EQ(plan->new_cache.contains(file.path), !downloaded) << file.path;
      if (!downloaded) {
        EXPECT_EQ(plan->new_cache.at(file.path), (CachedFile{file.size, kTime, file.sha256}));
      }
    }
  }
}

TEST(PlanModFolder, UpperCaseManifestDigestMatchesAndIsKept) {
  PlanFixture f;
  f.put("a", "aaa");
  f.put("sub/b", "bb");
  for (auto& file : f.manifest.files)
    std::transform(file.sha256.begin(), file.sha256.end(), file.sha256.begin(), ::toupper);
  auto plan = f.plan(CheckMode::sync);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->downloads.empty());
  EXPECT_EQ(plan->new_cache.at("a").sha256, f.manifest.files[0].sha256);
}

TEST(PlanModFolder, RemovalRules) {
  PlanFixture f;
  SyncDir outside;
  put_file(outside / "sentinel.pbo", "mine");
  f.put("a", "aaa");
  f.put("sub/b", "bb");
  f.put("a.part", "a");              // partial of a current file: kept for resuming
  f.put("gone.part", "g");           // partial of a file no longer listed
  f.put(".part", "x");               // no extension: stays
  f.put("x.PART", "x");              // not "part": stays
  f.put("old/placed.pbo", "p");      // placed by an earlier sync
  f.put("mine.txt", "player's");     // the player's own file
  fs::create_directory_symlink(outside.path(), f.mod / "linked");
  fs::create_symlink(outside / "sentinel.pbo", f.mod / "link.pbo");
  f.cache({{"old/placed.pbo", {1, 5, "d"}}, {"a", {3, kTime, sha256_hex("aaa")}}, {"sub/b", {2, kTime, sha256_hex("bb")}}});

  for (CheckMode mode : {CheckMode::status, CheckMode::sync, CheckMode::verify}) {
    auto plan = f.plan(mode);
    ASSERT_TRUE(plan);
    std::vector<fs::path> removals = plan->removals;
    std::sort(removals.begin(), removals.end());
    EXPECT_EQ(removals, (std::vector<fs::path>{f.mod / "gone.part", f.mod / "old/placed.pbo"}));
    EXPECT_EQ(plan->removed_entries, (std::map<std::string, CachedFile>{{"old/placed.pbo", {1, 5, "d"}}}));
  }
  auto all = f.plan(CheckMode::sync, true);
  ASSERT_TRUE(all);
  std::vector<fs::path> removals = all->removals;
  std::sort(removals.begin(), removals.end());
  EXPECT_EQ(removals, (std::vector<fs::path>{f.mod / ".part", f.mod / "gone.part", f.mod / "mine.txt",
                                             f.mod / "old/placed.pbo", f.mod / "x.PART"}));

  // Carried out: the links and what they point to survive, the emptied folder goes.
  std::atomic<bool> pause{false};
  SyncProgress record;
  record.mods.resize(1);
  ProgressContext ctx(record, pause, {});
  all->version = "v2";
  finish_mod(ctx, 0, *all);
  EXPECT_EQ(ctx.record().mods[0].removed, 5u);
  EXPECT_EQ(ctx.record().mods[0].phase, ModPhase::done);
  EXPECT_FALSE(fs::exists(f.mod / "old"));
  EXPECT_TRUE(fs::is_symlink(f.mod / "linked"));
  EXPECT_TRUE(fs::is_symlink(f.mod / "link.pbo"));
  EXPECT_EQ(testing::get_file(outside / "sentinel.pbo"), "mine");
  EXPECT_TRUE(fs::exists(f.mod / "a.part"));
  EXPECT_EQ(load_local_cache(f.mod).version, "v2");
}

TEST(PlanModFolder, EmptyManifestListsEveryFileAsExtra) {
  PlanFixture f;
  f.manifest.files.clear();
  f.put("a", "aaa");
  f.cache({{"a", {3, kTime, "d"}}});
  auto plan = f.plan(CheckMode::sync);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->downloads.empty());
  EXPECT_TRUE(plan->new_cache.empty());
  EXPECT_EQ(plan->removals, (std::vector<fs::path>{f.mod / "a"}));
}

TEST(PlanModFolder, ManifestFileThatIsALinkToARightFileCounts) {
  PlanFixture f;
  SyncDir outside;
  put_file(outside / "a", "aaa");
  f.put("sub/b", "bb");
  fs::create_symlink(outside / "a", f.mod / "a");
  auto plan = f.plan(CheckMode::sync);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->downloads.empty());
}

// A file reached only through a linked folder is no file of the mod folder: it is planned as
// a download (which then fails as unsafe), never vouched for from what lies elsewhere.
TEST(PlanModFolder, FileBehindALinkedFolderIsADownload) {
  for (CheckMode mode : {CheckMode::status, CheckMode::sync, CheckMode::verify}) {
    PlanFixture f;
    SyncDir outside;
    f.put("a", "aaa");
    put_file(outside / "b", "bb");
    fs::create_symlink(outside.path(), f.mod / "sub");
    f.cache({{"a", {3, kTime, sha256_hex("aaa")}}, {"sub/b", {2, testing::mtime_ms_of(outside / "b"), sha256_hex("bb")}}});
    auto plan = f.plan(mode);
    ASSERT_TRUE(plan) << plan.error().full_text();
    EXPECT_EQ(paths_of(f.manifest, plan->downloads), (std::vector<std::string>{"sub/b"}));
    EXPECT_FALSE(plan->new_cache.contains("sub/b"));
    EXPECT_TRUE(std::ranges::find(f.hashed, "sub/b") == f.hashed.end());
  }
}

// Many folders visited in no order: each file is still found in its own folder.
TEST(PlanModFolder, ManyFoldersInAnyOrder) {
  PlanFixture f;
  f.manifest.files.clear();
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < 45; ++k) {
      int folder = (k * 7) % 45;
      std::string path = "d" + std::to_string(folder % 5) + "/e" + std::to_string(folder) + "/f" + std::to_string(round);
      std::string bytes = path + "!";
      f.put(path, bytes);
      f.manifest.files.push_back({path, bytes.size(), sha256_hex(bytes)});
    }
  auto plan = f.plan(CheckMode::sync);
  ASSERT_TRUE(plan) << plan.error().full_text();
  EXPECT_TRUE(plan->downloads.empty());
  EXPECT_EQ(plan->new_cache.size(), 90u);
  EXPECT_EQ(f.hashed.size(), 90u);
}

TEST(PlanModFolder, Failures) {
  {
    PlanFixture f;
    f.manifest.folder = "../escape";
    EXPECT_EQ(f.plan(CheckMode::sync).error().text(), "the server sent an unsafe path: ../escape");
  }
  {
    PlanFixture f;
    f.manifest.files.push_back({"x/../../y", 1, "z"});
    EXPECT_EQ(f.plan(CheckMode::status).error().text(), "the server sent an unsafe path: x/../../y");
  }
  {
    PlanFixture f;
    f.manifest.files.push_back({"a", 1, "z"});
    EXPECT_EQ(f.plan(CheckMode::status).error().text(), "the server sent an unsafe path: a");
  }
  {
    PlanFixture f;
    f.put("a", "aaa");
    f.cancel = true;
    EXPECT_TRUE(f.plan(CheckMode::sync).error().is_cancelled());
  }
}

// However many files are hashed at once, in whatever order they end, the plan is the one a check
// hashing them one after another makes, and it hands them over in manifest order.
TEST(PlanModFolder, TheSamePlanHoweverManyFilesAreHashedAtOnce) {
  PlanFixture f;
  f.manifest.files.clear();
  std::map<std::string, CachedFile> cached;
  for (int k = 0; k < 60; ++k) {
    // Larger files first, so those after them end first when several are hashed at once.
    std::string bytes(k % 10 == 0 ? (3 << 20) + static_cast<size_t>(k) : 100 + static_cast<size_t>(k) * 37,
                      static_cast<char>('a' + k % 26));
    std::string path = fmt::format("addons/d{}/f{:02}.pbo", k % 4, k);
    f.manifest.files.push_back({path, bytes.size(), sha256_hex(bytes)});
    switch (k % 6) {
      case 0: f.put(path, bytes); break;                                                // right, hashed
      case 1: break;                                                                     // missing
      case 2: f.put(path, bytes + "x"); break;                                           // wrong size
      case 3: bytes[bytes.size() / 2] ^= 1; f.put(path, bytes); break;                   // changed content
      case 4: f.put(path, bytes); cached[path] = {bytes.size(), kTime, f.manifest.files.back().sha256}; break;
      case 5: f.put(path, bytes); cached[path] = {bytes.size(), kTime, sha256_hex("old")}; break;  // server changed
    }
  }
  f.put("addons/left-behind.pbo", "x");
  cached["addons/left-behind.pbo"] = {1, kTime, sha256_hex("x")};
  f.put("mine.txt", "the player's");
  f.cache(cached);
  for (CheckMode mode : {CheckMode::sync, CheckMode::verify}) {
    PlanFixture& one = f;
    auto expected = one.plan(mode);
    ASSERT_TRUE(expected) << expected.error().full_text();
    const std::vector<std::string> expected_hashed = one.hashed;
    ASSERT_FALSE(expected->downloads.empty());
    ASSERT_FALSE(expected->new_cache.empty());
    for (unsigned threads : {1u, 2u, 4u, 8u}) {
      SCOPED_TRACE(fmt::format("{}, {} threads", mode == CheckMode::sync ? "sync" : "verify", threads));
      HashPool pool(threads, HashWatch{&f.cancel});
      std::vector<std::string> hashed;
      auto plan = plan_mod_folder(f.dir.path(), f.manifest, mode, false, f.cancel,
                                  [&](std::string_view p) { hashed.emplace_back(p); }, HashRoute{&pool, 3});
      ASSERT_TRUE(plan) << plan.error().full_text();
      EXPECT_EQ(plan->downloads, expected->downloads);
      EXPECT_EQ(plan->new_cache, expected->new_cache);
      EXPECT_EQ(plan->removals, expected->removals);
      EXPECT_EQ(plan->removed_entries, expected->removed_entries);
      EXPECT_EQ(hashed, expected_hashed);
    }
  }
}

TEST(PlanModFolder, CancelDuringALongHashEndsWithinABlock) {
  constexpr size_t kBlock = 1 << 20;  // the hash reads this much at a time
  PlanFixture f;
  std::string big(8 * kBlock, 'x');
  f.manifest.files = {{"big", big.size(), sha256_hex(big)}};
  f.put("big", big);
  // The Cancel comes once two blocks are read; the read going on then may finish, no other may start.
  size_t read = 0;
  size_t read_after_cancel = 0;
  ASSERT_TRUE(testing::watch_reads(f.mod / "big", [&](size_t bytes) {
    if (f.cancel) read_after_cancel += bytes;
    read += bytes;
    if (read >= 2 * kBlock) f.cancel = true;
  }));
  auto plan = f.plan(CheckMode::sync);
  testing::stop_watching_reads();
  ASSERT_FALSE(plan) << "the Cancel never came: " << read << " bytes read";
  EXPECT_TRUE(plan.error().is_cancelled());
  EXPECT_LE(read_after_cancel, kBlock) << "the hash went on reading after the Cancel";
}

}  // namespace
}  // namespace orvex
