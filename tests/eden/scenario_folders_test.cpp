#include "eden/scenario_folders.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "base/files.h"
#include "eden/eden_host.h"
#include "support/descriptor_limit.h"
#include "support/listing_hook.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

class ScenarioFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvex-scenarios-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A scenario whose mission.sqm has the given modification time (seconds since 1970).
  fs::path scenario(const fs::path& missions, const std::string& name, int64_t seconds) {
    fs::path folder = missions / name;
    write(folder / "mission.sqm", "version=54;");
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, (folder / "mission.sqm").c_str(), times, 0), 0);
    return folder;
  }
  fs::path root_;
};

TEST(MissionDirsTest, ChosenThenDefaultProfileGoesFirst) {
  const std::vector<MissionProfile> profiles = {{"Ann", "/p/ann", false}, {"steamuser", "/p/s", true}, {"Bo", "/p/bo", false}};
  struct Case {
    std::optional<std::string> chosen;
    std::vector<std::string> first_of_each;
  };
  const Case cases[] = {
      {"bO", {"/p/bo", "/p/ann", "/p/s"}},
      {"nobody", {"/p/s", "/p/ann", "/p/bo"}},
      {std::nullopt, {"/p/s", "/p/ann", "/p/bo"}},
      {"Bo ", {"/p/s", "/p/ann", "/p/bo"}},  // no trimming
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen.value_or("<none>"));
    auto dirs = order_mission_dirs(profiles, c.chosen);
    ASSERT_EQ(dirs.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(dirs[2 * i], fs::path(c.first_of_each[i]) / "mpmissions");
      EXPECT_EQ(dirs[2 * i + 1], fs::path(c.first_of_each[i]) / "missions");
    }
  }
  const std::vector<MissionProfile> no_default = {{"A", "/a", false}, {"B", "/b", false}};
  EXPECT_EQ(order_mission_dirs(no_default, "x").front(), fs::path("/a/mpmissions"));
  EXPECT_TRUE(order_mission_dirs({}, "x").empty());
}

TEST(MissionDirsTest, NoTimeLosesAndEqualTimesGoToTheLaterCandidate) {
  const FileTime older{10, 5}, newer{10, 6};
  struct Case {
    std::optional<FileTime> candidate, best;
    bool replaces;
  };
  const Case cases[] = {
      {newer, older, true}, {older, newer, false}, {older, older, true},
      {std::nullopt, older, false}, {older, std::nullopt, true}, {std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) EXPECT_EQ(replaces_best(c.candidate, c.best), c.replaces);
}

TEST_F(ScenarioFoldersTest, TheNewestMissionWinsAndEqualTimesTakeTheLaterFolder) {
  fs::path mp = root_ / "mpmissions", sp = root_ / "missions";
  auto in_mp = scenario(mp, "op.Altis", 1000);
  auto in_sp = scenario(sp, "op.Altis", 1000);
  EXPECT_EQ(find_scenario_folder({mp, sp}, "op.Altis"), in_sp);
  scenario(mp, "op.Altis", 2000);
  EXPECT_EQ(find_scenario_folder({mp, sp}, "op.Altis"), in_mp);
  EXPECT_EQ(find_scenario_folder({mp, sp}, "other.Altis"), std::nullopt);
  EXPECT_EQ(find_scenario_folder({}, "op.Altis"), std::nullopt);
}

TEST_F(ScenarioFoldersTest, OnlyARegularMissionFileCountsLinksFollowed) {
  fs::path a = root_ / "a", b = root_ / "b";
  fs::create_directories(a / "op.Altis" / "mission.sqm");  // a folder, not the file
  write(root_ / "elsewhere.sqm", "x");
  fs::create_directories(b / "op.Altis");
  fs::create_symlink(root_ / "elsewhere.sqm", b / "op.Altis" / "mission.sqm");
  EXPECT_EQ(find_scenario_folder({b, a}, "op.Altis"), b / "op.Altis");
  EXPECT_EQ(find_scenario_folder({a}, "op.Altis"), std::nullopt);
}

TEST_F(ScenarioFoldersTest, CopiesTheWholeTreeAndMergesIntoAnExistingFolder) {
  fs::path src = root_ / "src";
  write(src / "mission.sqm", "m");
  write(src / "scripts" / "deep" / "init.sqf", "hint 'x';");
  fs::create_directories(src / "empty" / "inner");
  ::chmod((src / "mission.sqm").c_str(), 0640);
  write(root_ / "outside.txt", "linked");
  fs::create_symlink(root_ / "outside.txt", src / "link.txt");

  fs::path dst = root_ / "dst";
  write(dst / "kept.txt", "old");
  write(dst / "mission.sqm", "older");
  ASSERT_TRUE(copy_folder_recursive(src, dst).has_value());
  EXPECT_EQ(read_file(dst / "mission.sqm").value_or(""), "m");
  EXPECT_EQ(read_file(dst / "scripts" / "deep" / "init.sqf").value_or(""), "hint 'x';");
  EXPECT_TRUE(fs::is_directory(dst / "empty" / "inner"));
  EXPECT_EQ(read_file(dst / "kept.txt").value_or(""), "old");
  EXPECT_FALSE(fs::is_symlink(dst / "link.txt"));
  EXPECT_EQ(read_file(dst / "link.txt").value_or(""), "linked");
  EXPECT_EQ(fs::status(dst / "mission.sqm").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ScenarioFoldersTest, CopiesATreeDeeperThanTheDescriptorLimit) {
  testing::make_deep_tree(root_ / "src", 200, true);
  Status copied;
  {
    testing::DescriptorLimit limit(16);
    copied = copy_folder_recursive(root_ / "src", root_ / "dst");
  }
  ASSERT_TRUE(copied) << copied.error().full_text();
  EXPECT_EQ(testing::deep_tree_depth(root_ / "dst"), 200);
  fs::path bottom = root_ / "dst";
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(read_file(bottom / "b" / "f").value_or(""), "x");
    bottom /= "d";
  }
  EXPECT_EQ(read_file(bottom / "f").value_or(""), "x");
}

TEST_F(ScenarioFoldersTest, CopyFailsOnALinkToAFolderAPipeOrAMissingSource) {
  fs::path with_link = root_ / "with_link", with_pipe = root_ / "with_pipe";
  fs::create_directories(root_ / "target");
  fs::create_directories(with_link);
  fs::create_symlink(root_ / "target", with_link / "folder_link");
  fs::create_directories(with_pipe);
  ASSERT_EQ(::mkfifo((with_pipe / "pipe").c_str(), 0600), 0);
  for (const auto& src : {with_link, with_pipe, root_ / "missing"}) {
    SCOPED_TRACE(src.string());
    auto r = copy_folder_recursive(src, root_ / "out" / src.filename());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain().size(), 1u);
  }
}

// A folder listed as a folder and swapped for a link before the copy goes into it.
TEST_F(ScenarioFoldersTest, CopyNeverFollowsAFolderSwappedForALinkAfterTheListing) {
  fs::path src = root_ / "src";
  write(src / "scripts" / "init.sqf", "mine");
  write(root_ / "outside" / "secret.txt", "secret");
  testing::on_listing_entry("scripts", [&] {
    fs::rename(src / "scripts", root_ / "moved");
    fs::create_directory_symlink(root_ / "outside", src / "scripts");
  });
  auto r = copy_folder_recursive(src, root_ / "dst");
  EXPECT_TRUE(testing::listing_action_ran());
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(fs::exists(root_ / "dst" / "scripts" / "secret.txt"));
}

// Links standing in the backup folder (one merged into) are replaced or refused, never written through.
TEST_F(ScenarioFoldersTest, CopyNeverWritesThroughALinkInTheDestination) {
  fs::path src = root_ / "src";
  write(src / "mission.sqm", "m");
  write(src / "scripts" / "init.sqf", "mine");
  write(root_ / "outside.txt", "keep");
  fs::create_directories(root_ / "outside_dir");

  fs::path dst = root_ / "dst";
  fs::create_directories(dst / "scripts");
  fs::create_symlink(root_ / "outside.txt", dst / "mission.sqm");
  ASSERT_TRUE(copy_folder_recursive(src, dst).has_value());
  EXPECT_FALSE(fs::is_symlink(dst / "mission.sqm"));
  EXPECT_EQ(read_file(dst / "mission.sqm").value_or(""), "m");
  EXPECT_EQ(read_file(root_ / "outside.txt").value_or(""), "keep");

  fs::path linked = root_ / "linked_dst";
  fs::create_directories(linked);
  fs::create_directory_symlink(root_ / "outside_dir", linked / "scripts");
  EXPECT_FALSE(copy_folder_recursive(src, linked).has_value());
  EXPECT_TRUE(fs::is_empty(root_ / "outside_dir"));
}

TEST_F(ScenarioFoldersTest, BackupsInTheSameSecondGetTheirOwnFolders) {
  fs::path backups = root_ / "config" / "eden-backups";
  auto first = make_backup_folder(backups, "op.Altis", 1700000000);
  auto second = make_backup_folder(backups, "op.Altis", 1700000000);
  auto third = make_backup_folder(backups, "op.Altis", 1700000000);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, backups / "op.Altis-1700000000");
  EXPECT_EQ(*second, backups / "op.Altis-1700000000-1");
  EXPECT_EQ(*third, backups / "op.Altis-1700000000-2");
  write(root_ / "file", "x");
  EXPECT_FALSE(make_backup_folder(root_ / "file", "op.Altis", 1).has_value());
}

TEST(EdenHostPathsTest, BackupsAndReviewsLieBesideTheSettingsFile) {
  EXPECT_EQ(eden_backups_dir_for("/c/orvex/settings.json"), fs::path("/c/orvex/eden-backups"));
  EXPECT_EQ(eden_reviews_path_for("/c/orvex/settings.json"), fs::path("/c/orvex/eden-reviews.json"));
  EXPECT_EQ(eden_backups_dir_for("settings.json"), fs::path("eden-backups"));
  EXPECT_EQ(eden_reviews_path_for("settings.json"), fs::path("eden-reviews.json"));
}

}  // namespace
}  // namespace orvex
