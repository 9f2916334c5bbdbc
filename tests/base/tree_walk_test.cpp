// Walking folder trees by descriptor: every entry once and in place, links never followed, a few
// descriptors whatever the depth, and a folder moved meanwhile ending the walk.
#include "base/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/descriptor_limit.h"
#include "support/listing_hook.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::ScratchDir;

class OpenFolder {
 public:
  explicit OpenFolder(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_.get(), 0) << path;
  }
  int get() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// What a walk met, in order: "entry NAME TYPE", "entered NAME", "left NAME", "not NAME ERRNO",
// NAME being the path below the top.
struct Log {
  std::vector<std::string> lines;
  TreeVisitor visitor(bool with_not_entered = true) {
    TreeVisitor visit;
    visit.entry = [this](const TreeEntry& e) {
      lines.push_back("entry " + std::string(e.relative) + " " + std::to_string(e.type));
      return Status{};
    };
    visit.entered = [this](int, const TreeEntry& e) {
      lines.push_back("entered " + std::string(e.relative));
      return Status{};
    };
    visit.left = [this](const TreeEntry& e) {
      lines.push_back("left " + std::string(e.relative));
      return Status{};
    };
    if (with_not_entered)
      visit.not_entered = [this](const TreeEntry& e, int error) {
        lines.push_back("not " + std::string(e.relative) + " " + std::to_string(error));
        return Status{};
      };
    return visit;
  }
  size_t at(const std::string& line) const {
    auto it = std::ranges::find(lines, line);
    EXPECT_NE(it, lines.end()) << line;
    return static_cast<size_t>(it - lines.begin());
  }
};

TEST(TreeWalk, EveryEntryIsMetOnceInPlaceAndNoLinkIsFollowed) {
  ScratchDir d;
  const fs::path top = d / "top";
  put_file(top / "a" / "x", "1");
  put_file(top / "a" / "b" / "y", "2");
  put_file(top / "z", "3");
  fs::create_directories(top / "a" / "empty");
  put_file(d / "outside" / "secret", "s");
  fs::create_directory_symlink(d / "outside", top / "folder_link");
  fs::create_symlink(d / "outside" / "secret", top / "a" / "file_link");
  ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0600), 0);

  auto entry = [](std::string name, int type) { return "entry " + name + " " + std::to_string(type); };
  OpenFolder folder(top);
  Log log;
  // Each entry's folder and name lead to the entry itself.
  TreeVisitor visit = log.visitor();
  auto logged = visit.entry;
  visit.entry = [&](const TreeEntry& e) {
    struct stat by_descriptor {}, by_path {};
    EXPECT_EQ(::fstatat(e.dir, e.name, &by_descriptor, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(::lstat((top / e.relative).c_str(), &by_path), 0);
    EXPECT_EQ(by_descriptor.st_ino, by_path.st_ino) << e.relative;
    return logged(e);
  };
  ASSERT_TRUE(walk_tree(folder.get(), visit));

  std::vector<std::string> sorted = log.lines;
  std::ranges::sort(sorted);
  EXPECT_EQ(sorted, (std::vector<std::string>{
                        "entered a", "entered a/b", "entered a/empty", entry("a/b/y", DT_REG),
                        entry("a/file_link", DT_LNK), entry("a/x", DT_REG), entry("folder_link", DT_LNK),
                        entry("pipe", DT_FIFO), entry("z", DT_REG), "left a", "left a/b", "left a/empty"}));
  // A folder's tree stands between its entering and its leaving.
  for (const std::string& below : {entry("a/x", DT_REG), std::string("entered a/b"), entry("a/b/y", DT_REG),
                                   std::string("left a/b"), std::string("left a/empty")}) {
    EXPECT_LT(log.at("entered a"), log.at(below)) << below;
    EXPECT_LT(log.at(below), log.at("left a")) << below;
  }
  EXPECT_LT(log.at("entered a/b"), log.at(entry("a/b/y", DT_REG)));
  EXPECT_LT(log.at(entry("a/b/y", DT_REG)), log.at("left a/b"));
}

// Folders with folders beside them at every level, far deeper than the descriptors allowed.
TEST(TreeWalk, ATreeDeeperThanTheDescriptorLimitIsWalkedWhole) {
  ScratchDir d;
  testing::make_deep_tree(d / "top", 200, true);
  OpenFolder folder(d / "top");
  Log log;
  Status walked;
  {
    testing::DescriptorLimit limit(16);
    walked = walk_tree(folder.get(), log.visitor());
  }
  ASSERT_TRUE(walked) << walked.error().full_text();
  std::map<std::string, int> kinds;
  for (const auto& line : log.lines) kinds[line.substr(0, line.find(' '))] += 1;
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"entry", 201}, {"entered", 400}, {"left", 400}}));
  std::string bottom;
  for (int i = 0; i < 200; ++i) bottom += "d/";
  const std::string last = "entry " + bottom + "f " + std::to_string(DT_REG);
  EXPECT_LT(log.at("entered " + bottom.substr(0, bottom.size() - 1)), log.at(last));
  EXPECT_LT(log.at(last), log.at("left d"));
}

// A folder listed as one that is something else when the walk goes in is not gone into: it is
// reported, or passed over when the visitor doesn't ask; an error returned ends the walk.
TEST(TreeWalk, AFolderThatIsNoFolderAnyMoreIsNotGoneInto) {
  struct Case {
    const char* what;
    bool into_link;
  };
  for (const Case& c : {Case{"a link", true}, Case{"a file", false}}) {
    for (bool reported : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (reported ? ", reported" : ", passed over"));
      ScratchDir d;
      const fs::path top = d / "top";
      put_file(top / "swapped" / "inner", "1");
      put_file(top / "plain" / "a", "2");
      put_file(d / "outside" / "secret", "s");
      testing::on_listing_entry("swapped", [&] {
        fs::rename(top / "swapped", d / "moved-away");
        if (c.into_link) fs::create_directory_symlink(d / "outside", top / "swapped");
        else put_file(top / "swapped", "now a file");
      });
      OpenFolder folder(top);
      Log log;
      ASSERT_TRUE(walk_tree(folder.get(), log.visitor(reported)));
      EXPECT_TRUE(testing::listing_action_ran());
      std::vector<std::string> sorted = log.lines;
      std::ranges::sort(sorted);
      std::vector<std::string> expected{"entered plain", "entry plain/a 8", "left plain"};
      if (reported) {
        ASSERT_EQ(sorted.size(), 4u);
        EXPECT_TRUE(sorted.back() == "not swapped " + std::to_string(ENOTDIR) ||
                    sorted.back() == "not swapped " + std::to_string(ELOOP))
            << sorted.back();
        sorted.pop_back();
      }
      EXPECT_EQ(sorted, expected);
    }
  }

  ScratchDir d;
  put_file(d / "top" / "a", "1");
  put_file(d / "top" / "b", "2");
  OpenFolder folder(d / "top");
  int met = 0;
  TreeVisitor stop;
  stop.entry = [&](const TreeEntry&) -> Status {
    ++met;
    return fail("stopped here");
  };
  auto walked = walk_tree(folder.get(), stop);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().full_text(), "stopped here");
  EXPECT_EQ(met, 1);
}

// A folder above the walk moves out of the tree while the walk is below the folders it holds:
// on the way back up ".." leads elsewhere, and the walk ends instead of going on there.
TEST(TreeWalk, AFolderMovedWhileTheWalkIsFarBelowItEndsTheWalk) {
  ScratchDir d;
  testing::make_deep_tree(d / "top", 40);
  fs::create_directories(d / "d");  // where a walk trusting ".." would arrive
  put_file(d / "d" / "outside", "x");
  const fs::path fifth = d / "top" / "d/d/d/d/d";
  testing::on_listing_entry("f", [&] { fs::rename(fifth, d / "moved"); });
  OpenFolder folder(d / "top");
  Log log;
  auto walked = walk_tree(folder.get(), log.visitor());
  EXPECT_TRUE(testing::listing_action_ran());
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().full_text(), "a folder was moved while it was read; try again");
  for (const auto& line : log.lines) EXPECT_EQ(line.find("outside"), std::string::npos) << line;
}

// Going up checks the folder above is the one that was left: one moved elsewhere meanwhile
// ends the walk there, whether the folders on the way were held or reopened.
TEST(FolderDescent, GoingUpFromAFolderMovedElsewhereFails) {
  ScratchDir d;
  // Deeper than the folders a descent holds, so the way up reopens ".." above them.
  std::vector<std::string> chain{"tree", "a", "b"};
  for (size_t i = 0; i < kDescentHeld + 2; ++i) chain.push_back("c");
  fs::path bottom = d.path();
  for (const auto& name : chain) bottom /= name;
  fs::create_directories(bottom);
  fs::create_directories(d / "outside");
  OpenFolder root(d.path());
  for (size_t held : {size_t{1}, kDescentHeld}) {
    SCOPED_TRACE("holding " + std::to_string(held));
    if (fs::exists(d / "outside" / "a")) fs::rename(d / "outside" / "a", d / "tree" / "a");
    FolderDescent descent(root.get(), held);
    EXPECT_FALSE(descent.up());
    for (const auto& name : chain) ASSERT_TRUE(descent.down(name.c_str())) << name;
    EXPECT_EQ(descent.depth(), chain.size());
    fs::rename(d / "tree" / "a", d / "outside" / "a");
    // Every folder's parent up to b's is still the one it was.
    while (descent.depth() > 2) EXPECT_TRUE(descent.up()) << descent.depth();
    auto moved = descent.up();  // a's parent is no longer tree
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().full_text(), "a folder was moved while it was read; try again");
  }
  {
    FolderDescent descent(root.get());
    fs::create_directory_symlink(d / "outside", d / "link");
    EXPECT_EQ(descent.down("link").error(), ENOTDIR);
    ASSERT_TRUE(descent.down("outside"));
    EXPECT_TRUE(descent.up());
    EXPECT_EQ(descent.fd(), root.get());
  }
}

}  // namespace
}  // namespace orvex
