// Walking a mod folder by descriptor: any depth with few descriptors, and never out of the
// folder through a link or a folder moved meanwhile.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/listing_hook.h"
#include "sync/finish.h"
#include "sync/folder_walk.h"
#include "sync/local_cache.h"
#include "sync/paths.h"
#include "sync_files.h"

namespace orvex {
namespace {

using testing::make_deep_tree;
using testing::put_file;
using testing::SyncDir;
namespace fs = std::filesystem;

std::vector<fs::path> listed(const fs::path& folder) {
  std::vector<fs::path> out;
  auto r = list_mod_files(folder, out);
  EXPECT_TRUE(r) << r.error().full_text();
  std::ranges::sort(out);
  return out;
}

// A chain of folders far deeper than a path can name (as an older sync could leave one) is
// listed, its file reached and removed, and the emptied chain cleared, with 64 descriptors.
TEST(TreeWalk, ATreeDeeperThanAnyPathIsListedReachedAndCleared) {
  SyncDir dir;
  const fs::path mod = dir / "@m";
  const std::string deep = make_deep_tree(mod, 150, std::string(40, 'x'), "g", "gg");
  const std::string shallow = make_deep_tree(mod, 3, "y", "h", "hh");
  ASSERT_GT(deep.size(), 4096u);
  testing::DescriptorLimit limit(64);

  EXPECT_EQ(listed(mod), (std::vector<fs::path>{mod / deep, mod / shallow}));

  ModFolderWalk walk(mod, false);
  auto parent = walk.parent_of(deep);
  ASSERT_TRUE(parent) << parent.error();
  EXPECT_EQ(::unlinkat(*parent, "g", 0), 0);

  remove_empty_mod_dirs(mod);
  EXPECT_FALSE(fs::exists(mod / std::string(40, 'x')));
  EXPECT_EQ(testing::get_file(mod / shallow), "hh");
}

// The folder is swapped for a link between its listing and the walk going into it.
TEST(TreeWalk, AFolderSwappedForALinkAfterTheListingIsNotListed) {
  SyncDir dir, outside;
  const fs::path mod = dir / "@m";
  put_file(mod / "swapped/inner", "1");
  put_file(mod / "plain/a", "2");
  put_file(outside / "sentinel", "x");
  testing::on_listing_entry("swapped", [&] {
    fs::rename(mod / "swapped", dir / "moved-away");
    fs::create_directory_symlink(outside.path(), mod / "swapped");
  });
  EXPECT_EQ(listed(mod), (std::vector<fs::path>{mod / "plain/a"}));
  EXPECT_TRUE(testing::listing_action_ran());
}

// A folder above the walk moves out of the mod folder while the walk is far below it: on the
// way back up ".." leads elsewhere, and the walk stops instead of going on there.
TEST(TreeWalk, AFolderMovedWhileTheWalkIsBelowItEndsTheWalk) {
  SyncDir dir;
  const fs::path mod = dir / "@m";
  make_deep_tree(mod, 40, "d", "mark");
  // Where a walk that trusted ".." would arrive: an empty folder of the same name.
  fs::create_directories(dir / "d");
  const fs::path fifth = mod / "d/d/d/d/d";
  testing::on_listing_entry("mark", [&] { fs::rename(fifth, dir / "moved"); });

  std::vector<fs::path> out;
  auto r = list_mod_files(mod, out);
  EXPECT_TRUE(testing::listing_action_ran());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "a folder was moved while it was read; try again");
  EXPECT_TRUE(std::ranges::all_of(out, [&](const fs::path& p) { return path_within(p, mod); }));

  fs::rename(dir / "moved", fifth);
  testing::on_listing_entry("mark", [&] { fs::rename(fifth, dir / "moved"); });
  remove_empty_mod_dirs(mod);
  EXPECT_TRUE(testing::listing_action_ran());
  EXPECT_TRUE(fs::is_directory(dir / "d"));
}

}  // namespace
}  // namespace orvex
