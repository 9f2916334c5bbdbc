// Finishing a mod folder: removals, empty folders and the digest cache it leaves.
#include <atomic>

#include <gtest/gtest.h>

#include "support/descriptor_limit.h"
#include "support/listing_hook.h"
#include "sync/finish.h"
#include "sync_files.h"

namespace orvex {
namespace {

using testing::get_file;
using testing::put_file;
using testing::SyncDir;
namespace fs = std::filesystem;

struct FinishFixture {
  SyncDir dir;
  fs::path mod = dir / "@m";
  std::atomic<bool> pause{false};
  std::vector<SyncProgress> sent;
  ProgressContext ctx{[] {
                        SyncProgress p;
                        p.mods.resize(1);
                        return p;
                      }(),
                      pause, [this](const SyncProgress& p) { sent.push_back(p); }};
  ModPlan plan;

  FinishFixture() {
    plan.folder = mod;
    plan.version = "v3";
    plan.new_cache = {{"kept", {1, 2, "k"}}};
    plan.removed_entries = {{"x", {9, 9, "old"}}, {"kept", {7, 7, "stale"}}};
    fs::create_directories(mod);
  }
  ModProgress& progress() { return ctx.record().mods[0]; }
  LocalCache written() { return *read_local_cache(get_file(mod / ".orvex-sync.json")); }
};

TEST(FinishMod, RemovesWritesTheVersionAndEmitsDone) {
  FinishFixture f;
  put_file(f.mod / "x", "1");
  put_file(f.mod / "a/b/c/y", "2");
  f.plan.removals = {f.mod / "x", f.mod / "gone-already", f.mod / "a/b/c/y"};
  f.progress().phase = ModPhase::queued;
  f.pause = true;
  finish_mod(f.ctx, 0, f.plan);
  EXPECT_TRUE(f.plan.finished);
  EXPECT_EQ(f.progress().removed, 2u);
  EXPECT_EQ(f.progress().phase, ModPhase::done);
  EXPECT_FALSE(fs::exists(f.mod / "x"));
  EXPECT_FALSE(fs::exists(f.mod / "a"));
  EXPECT_TRUE(fs::is_directory(f.mod));
  EXPECT_EQ(f.written(), (LocalCache{"v3", {{"kept", {1, 2, "k"}}}}));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_TRUE(f.sent[0].paused);
  EXPECT_TRUE(f.plan.new_cache.empty());
}

TEST(FinishMod, FailedDeletionStopsLaterOnesAndWritesNoCache) {
  FinishFixture f;
  // A non-empty folder where a file is due: unlink refuses it (as root too).
  put_file(f.mod / "blocked/inner", "x");
  put_file(f.mod / "later", "y");
  fs::create_directories(f.mod / "empty/deeper");
  f.plan.removals = {f.mod / "blocked", f.mod / "later"};
  finish_mod(f.ctx, 0, f.plan);
  EXPECT_EQ(f.progress().phase, ModPhase::failed);
  ASSERT_TRUE(f.progress().error);
  EXPECT_TRUE(f.progress().error->starts_with("removing " + (f.mod / "blocked").string() + ": "))
      << *f.progress().error;
  EXPECT_TRUE(f.plan.failed);
  EXPECT_TRUE(fs::exists(f.mod / "later"));
  EXPECT_FALSE(fs::exists(f.mod / "empty"));
  EXPECT_FALSE(fs::exists(f.mod / ".orvex-sync.json"));
  EXPECT_EQ(f.sent.size(), 1u);
}

// A folder swapped for a link after the listing: the removal is not followed out of the mod
// folder, and fails the mod.
TEST(FinishMod, RemovalIsNeverFollowedThroughALinkedFolder) {
  FinishFixture f;
  SyncDir outside;
  put_file(outside / "x", "keep");
  fs::create_directory_symlink(outside.path(), f.mod / "sub");
  f.plan.removals = {f.mod / "sub/x"};
  finish_mod(f.ctx, 0, f.plan);
  EXPECT_EQ(get_file(outside / "x"), "keep");
  EXPECT_EQ(f.progress().phase, ModPhase::failed);
  EXPECT_EQ(f.progress().error,
            "removing " + (f.mod / "sub/x").string() + ": Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(f.progress().removed, 0u);
}

TEST(FinishMod, AlreadyFailedModKeepsFilesAndWritesAnUnconfirmedCache) {
  FinishFixture f;
  put_file(f.mod / "x", "1");
  f.plan.removals = {f.mod / "x"};
  f.plan.failed = true;
  f.progress().phase = ModPhase::failed;
  f.progress().error = "downloading y: boom";
  finish_mod(f.ctx, 0, f.plan);
  EXPECT_TRUE(fs::exists(f.mod / "x"));
  EXPECT_EQ(f.progress().removed, 0u);
  EXPECT_EQ(f.progress().phase, ModPhase::failed);
  EXPECT_EQ(f.progress().error, "downloading y: boom");
  EXPECT_EQ(f.written(), (LocalCache{"", {{"kept", {1, 2, "k"}}, {"x", {9, 9, "old"}}}}));
}

TEST(FinishMod, CacheWriteFailureFailsTheMod) {
  FinishFixture f;
  put_file(f.mod / ".orvex-sync.json/inside", "x");  // a folder where the cache goes
  finish_mod(f.ctx, 0, f.plan);
  EXPECT_EQ(f.progress().phase, ModPhase::failed);
  EXPECT_EQ(f.progress().error, "Is a directory (os error 21)");
}

TEST(RemoveEmptyModDirs, DeepestFirstAndNeverThroughLinks) {
  SyncDir dir, outside;
  fs::create_directories(dir / "m/a/b/c");
  fs::create_directories(dir / "m/keep/sub");
  put_file(dir / "m/keep/sub/file", "x");
  fs::create_directories(outside / "empty-outside");
  put_file(outside / "sentinel", "x");
  fs::create_directory_symlink(outside.path(), dir / "m/link");
  remove_empty_mod_dirs(dir / "m");
  EXPECT_TRUE(fs::is_directory(dir / "m"));
  EXPECT_FALSE(fs::exists(dir / "m/a"));
  EXPECT_TRUE(fs::exists(dir / "m/keep/sub/file"));
  EXPECT_TRUE(fs::is_symlink(dir / "m/link"));
  EXPECT_TRUE(fs::is_directory(outside / "empty-outside"));
  EXPECT_TRUE(fs::exists(outside / "sentinel"));
  remove_empty_mod_dirs(dir / "missing");  // reports nothing
}

TEST(RemoveEmptyModDirs, EmptyFoldersDeeperThanTheDescriptorLimitGo) {
  SyncDir dir;
  testing::make_deep_tree(dir / "m", 200, true);
  fs::path bottom = dir / "m";
  for (int i = 0; i < 200; ++i) {
    fs::remove(bottom / "b" / "f");
    bottom /= "d";
  }
  fs::remove(bottom / "f");
  {
    testing::DescriptorLimit limit(16);
    remove_empty_mod_dirs(dir / "m");
  }
  EXPECT_TRUE(fs::is_empty(dir / "m"));
}

// A folder listed as a folder and swapped for a link before the walk goes into it, with the
// mod folder itself a link as players make them.
TEST(RemoveEmptyModDirs, AFolderSwappedForALinkAfterTheListingIsNotFollowed) {
  SyncDir dir, outside, real_mod;
  fs::create_directories(real_mod / "swapped/empty");
  fs::create_directories(real_mod / "plain/empty");
  fs::create_directories(outside / "empty-outside");
  fs::create_directory_symlink(real_mod.path(), dir / "@linked");
  testing::on_listing_entry("swapped", [&] {
    fs::rename(real_mod / "swapped", real_mod / "moved-away");
    fs::create_directory_symlink(outside.path(), real_mod / "swapped");
  });
  remove_empty_mod_dirs(dir / "@linked");
  EXPECT_TRUE(testing::listing_action_ran());
  EXPECT_TRUE(fs::is_directory(outside / "empty-outside"));
  EXPECT_TRUE(fs::is_symlink(real_mod / "swapped"));
  EXPECT_FALSE(fs::exists(real_mod / "plain"));
  EXPECT_TRUE(fs::is_directory(real_mod.path()));
}

}  // namespace
}  // namespace orvex
