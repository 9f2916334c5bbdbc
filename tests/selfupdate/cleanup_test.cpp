#include "selfupdate/cleanup.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/listing_hook.h"
#include "support/bounded.h"
#include "temp_dir.h"

namespace orvex::selfupdate {
namespace {

using namespace orvex::testing;

class Cleanup : public ::testing::Test {
 protected:
  Cleanup() { probe.xdg_cache_home = (dir / "cache").string(); }
  TempDir dir;
  InstallProbe probe;
  fs::path own = dir / "Orvex.AppImage";
  CleanupOptions quick{20, std::chrono::milliseconds(1)};
};

TEST_F(Cleanup, NothingToRemoveIsOnePass) {
  write_file(own, "launcher");
  EXPECT_EQ(update_cleanup_thread(own, probe, quick), 1);
  EXPECT_TRUE(fs::exists(own));
}

TEST_F(Cleanup, RemovesWhatAnUpdateLeft) {
  const auto root = dir / "cache" / "orvex-launcher";
  write_file(own, "launcher");
  write_file(old_file_for(own), "old");
  write_file(update_file_for(own), "half");
  write_file(root / "orvex-launcher.pkg.tar.zst", "legacy");
  write_file(root / "update-abc123" / "orvex-launcher.pkg.tar.zst", "stale");
  write_file(root / "keep.txt", "not ours");
  EXPECT_EQ(update_cleanup_thread(own, probe, quick), 1);
  EXPECT_FALSE(fs::exists(old_file_for(own)));
  EXPECT_FALSE(fs::exists(update_file_for(own)));
  EXPECT_FALSE(fs::exists(root / "orvex-launcher.pkg.tar.zst"));
  EXPECT_FALSE(fs::exists(root / "update-abc123"));
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
  EXPECT_TRUE(fs::exists(own));
}

TEST_F(Cleanup, RemovesNothingThroughALinkAtTheDownloadFolder) {
  write_file(own, "launcher");
  write_file(dir / "elsewhere" / "update-abc123" / "orvex-launcher.pkg.tar.zst", "someone's");
  fs::create_directories(dir / "cache");
  fs::create_directory_symlink(dir / "elsewhere", dir / "cache" / "orvex-launcher");
  EXPECT_EQ(update_cleanup_thread(own, probe, quick), 1);
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "update-abc123" / "orvex-launcher.pkg.tar.zst"));
}

// A download folder swapped for a link after the listing named it.
TEST_F(Cleanup, RemovesNothingThroughALinkSwappedInForAnUpdateFolder) {
  const auto root = dir / "cache" / "orvex-launcher";
  write_file(own, "launcher");
  write_file(root / "update-abc123" / "orvex-launcher.pkg.tar.zst", "stale");
  write_file(dir / "elsewhere" / "orvex-launcher.pkg.tar.zst", "someone's");
  on_listing_entry("update-abc123", [&] {
    fs::rename(root / "update-abc123", dir / "moved");
    fs::create_directory_symlink(dir / "elsewhere", root / "update-abc123");
  });
  EXPECT_EQ(update_cleanup_thread(own, probe, quick), 1);
  EXPECT_TRUE(listing_action_ran());
  EXPECT_EQ(read_whole(dir / "elsewhere" / "orvex-launcher.pkg.tar.zst"), "someone's");
}

TEST_F(Cleanup, GivesUpAfterTwentyPasses) {
  // A folder with something in it can't be removed as a single file.
  write_file(old_file_for(own) / "inside", "x");
  EXPECT_EQ(update_cleanup_thread(own, probe, quick), 20);
  EXPECT_TRUE(fs::exists(old_file_for(own) / "inside"));
}

TEST_F(Cleanup, RunsOnAThreadOfItsOwn) {
  write_file(old_file_for(own), "old");
  start_update_cleanup(own, probe);
  testing::holds_within(testing::stretched(std::chrono::seconds(30)), [&] { return !fs::exists(old_file_for(own)); });
  EXPECT_FALSE(fs::exists(old_file_for(own)));
}

}  // namespace
}  // namespace orvex::selfupdate
