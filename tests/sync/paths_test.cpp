// The gate for community paths and the manifest collision rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>

#include "api/manifest.h"
#include "base/text.h"
#include "sync/local_cache.h"
#include "sync/path_set.h"
#include "sync/paths.h"

namespace orvex {
namespace {

TEST(JoinServerPath, AcceptsPlainSegmentsAndRefusesTheRest) {
  struct Case {
    std::string relative;
    std::string joined;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"a", "/m/a"},
      {"addons/b/c.pbo", "/m/addons/b/c.pbo"},
      {"@mod name", "/m/@mod name"},
      {"..a/b..", "/m/..a/b.."},
      {".hidden", "/m/.hidden"},
      {"", ""},
      {"/abs", ""},
      {"a//b", ""},
      {"a/", ""},
      {".", ""},
      {"a/./b", ""},
      {"..", ""},
      {"a/../b", ""},
      {"a\\b", ""},
      {"c:x", ""},
      {"C:", ""},
      {std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) {
    auto r = join_server_path("/m", c.relative);
    if (c.joined.empty()) {
      ASSERT_FALSE(r) << c.relative;
      EXPECT_TRUE(r.error().text().starts_with("the server sent an unsafe path: ")) << r.error().text();
    } else {
      ASSERT_TRUE(r) << c.relative << ": " << r.error().text();
      EXPECT_EQ(r->native(), c.joined);
    }
  }
  auto three = join_server_path("/m", "a/b/c");
  EXPECT_EQ(std::distance(three->begin(), three->end()), 5);  // "/", "m", "a", "b", "c"
  EXPECT_EQ(join_server_path("/m/", "a")->native(), "/m/a");
}

TEST(JoinServerPath, ErrorTexts) {
  EXPECT_EQ(join_server_path("/m", "../etc").error().text(), "the server sent an unsafe path: ../etc");
  EXPECT_EQ(join_server_path("/m", std::string("a\0\n/b", 5)).error().text(),
            "the server sent an unsafe path: a\\x00\\x0a/b");
}

TEST(CheckManifestPaths, RefusesCollisionsInOneFolder) {
  auto manifest = [](std::vector<std::string> paths) {
    Manifest m;
    for (auto& p : paths) m.files.push_back({p, 1, "x"});
    return m;
  };
  EXPECT_TRUE(check_manifest_paths(manifest({"a", "b/a", "a.partx", "b.part"})));
  EXPECT_EQ(check_manifest_paths(manifest({"a", "b", "a"})).error().text(), "the server sent an unsafe path: a");
  EXPECT_EQ(check_manifest_paths(manifest({"x.part", "x"})).error().text(), "the server sent an unsafe path: x.part");
  EXPECT_EQ(check_manifest_paths(manifest({".orvex-sync.json"})).error().text(),
            "the server sent an unsafe path: .orvex-sync.json");
  EXPECT_EQ(check_manifest_paths(manifest({".orvex-sync.json.tmp"})).error().text(),
            "the server sent an unsafe path: .orvex-sync.json.tmp");
  EXPECT_TRUE(check_manifest_paths(manifest({"sub/.orvex-sync.json"})));
  EXPECT_TRUE(check_manifest_paths(manifest({"sub/.orvex-sync.json.tmp"})));
}

// "a…a/a…a/…" of exactly `size` bytes, in segments of at most 100.
std::string path_of_size(size_t size) {
  std::string out;
  while (out.size() < size) {
    if (!out.empty()) out += '/';
    out += std::string(std::min<size_t>(100, size - out.size()), 'a');
  }
  return out;
}

// A path the system can't name (PATH_MAX with its NUL, NAME_MAX a segment) is unsafe, and so
// is a manifest file whose partial download or whose folder's cache file couldn't be named.
TEST(JoinServerPath, RefusesWhatTheSystemCannotName) {
  struct Case {
    std::string folder;
    std::string relative;
    bool joined;
    bool room;  // for a manifest of the one file under the joined folder "/m/@x"
  };
  const std::string x = "/m/@x";
  const std::vector<Case> cases = {
      {"/m", std::string(255, 'n'), true, false},
      {"/m", std::string(256, 'n'), false, false},
      {"/m", "d/" + std::string(256, 'n') + "/f", false, false},
      {"/m", path_of_size(4095 - 3), true, false},
      {"/m", path_of_size(4096 - 3), false, false},
      {x, std::string(250, 'n'), true, true},
      {x, std::string(251, 'n'), true, false},
      {x, "d/" + std::string(250, 'n'), true, true},
      {x, path_of_size(4095 - 6 - 5), true, true},
      {x, path_of_size(4096 - 6 - 5), true, false},
  };
  for (const auto& c : cases) {
    auto r = join_server_path(c.folder, c.relative);
    ASSERT_EQ(r.has_value(), c.joined) << c.relative.size();
    if (!r) {
      EXPECT_EQ(r.error().text(), "the server sent an unsafe path: " + quote_ends(c.relative));
    }
    if (c.folder != x) continue;
    Manifest m;
    m.folder = "@x";
    m.files = {{"ok", 1, "s"}, {c.relative, 1, "s"}};
    auto room = check_manifest_room(x, m);
    EXPECT_EQ(room.has_value(), c.room) << c.relative.size();
    if (!room) {
      EXPECT_EQ(room.error().text(), "the server sent an unsafe path: " + quote_ends(c.relative));
    }
  }
  // The folder must hold its digest cache's temporary file as well.
  Manifest none;
  none.folder = "@long";
  const std::string name = ".orvex-sync.json.tmp";
  EXPECT_TRUE(check_manifest_room("/" + path_of_size(4095 - 2 - name.size()), none));
  EXPECT_EQ(check_manifest_room("/" + path_of_size(4096 - 2 - name.size()), none).error().text(),
            "the server sent an unsafe path: @long");
}

// A mod of a million files takes seconds to check and list: Cancel ends each of these steps.
TEST(LargeListSteps, CancelEndsEachStep) {
  Manifest m;
  for (int i = 0; i < 3; ++i) m.files.push_back({"addons/f" + std::to_string(i), 1, "x"});
  auto folder = std::filesystem::temp_directory_path() / ("orvex-list-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "addons");
  std::ofstream(folder / "addons" / "f0") << "x";
  std::vector<std::filesystem::path> listed;
  const struct {
    const char* name;
    std::function<Status(const std::atomic<bool>&)> run;
  } steps[] = {
      {"the collision check", [&](const auto& cancel) { return check_manifest_paths(m, cancel); }},
      {"the room check", [&](const auto& cancel) { return check_manifest_room(folder, m, cancel); }},
      {"the listing", [&](const auto& cancel) { return list_mod_files(folder, listed, cancel); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::atomic<bool> go_on{false}, cancel{true};
    EXPECT_TRUE(step.run(go_on));
    auto r = step.run(cancel);
    EXPECT_TRUE(!r && r.error().is_cancelled()) << (r ? "checked whole" : r.error().full_text());
  }
  std::filesystem::remove_all(folder);
}

// The flat table behind the collision check and the plan's files to keep: each path once, the
// empty path a member like any other, whatever the number of files.
TEST(PathSet, HoldsEachPathOnce) {
  for (size_t more : {size_t{0}, size_t{1}, size_t{3000}}) {
    SCOPED_TRACE(more);
    std::vector<ManifestFile> files = {{"", 1, "x"}, {"a", 1, "x"}, {"a/b", 1, "x"}, {"a/b.part", 1, "x"}, {"A/b", 1, "x"}};
    for (size_t i = 0; i < more; ++i) files.push_back({"addons/f" + std::to_string(i) + ".paa", 1, "x"});
    const size_t distinct = files.size();
    // The same paths again, at other places in the list.
    for (size_t i = 0; i < distinct; ++i) files.push_back(files[i]);
    PathSet set(files);
    for (size_t i = 0; i < distinct; ++i) {
      EXPECT_FALSE(set.contains(files[i].path)) << files[i].path;
      EXPECT_TRUE(set.insert(i)) << files[i].path;
    }
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_TRUE(set.contains(files[i].path)) << files[i].path;
      EXPECT_FALSE(set.insert(i)) << files[i].path;
    }
    for (const char* absent : {"b", "a/", "/a", "a/b.par", "addons/f3000.paa"}) EXPECT_FALSE(set.contains(absent)) << absent;
  }
}

// Paths a server picked to share the low bits of a fixed hash, the bits a table of their number
// slots by, still go in with a few looks each: the table's hash is keyed each run.
TEST(PathSet, PathsSharingAFixedHashsLowBitsAddInTimeOfTheirCount) {
  constexpr size_t kCount = 1000;
  const size_t mask = std::bit_ceil(kCount * 2 + 2) - 1;
  std::vector<ManifestFile> files;
  for (size_t i = 0; files.size() < kCount; ++i) {
    std::string path = "addons/f" + std::to_string(i) + ".paa";
    if ((std::hash<std::string_view>{}(path) & mask) == 0) files.push_back({std::move(path), 1, "x"});
  }
  PathSet set(files);
  for (size_t i = 0; i < files.size(); ++i) ASSERT_TRUE(set.insert(i)) << files[i].path;
  // Slotted at random, a table at most half full looks at about one and a half slots an add;
  // slotted by the fixed hash, the n-th add looks at n.
  EXPECT_LT(set.probes(), 4 * kCount);
  for (const auto& f : files) EXPECT_TRUE(set.contains(f.path)) << f.path;
}

TEST(PathWithin, ComparesWholeComponents) {
  EXPECT_TRUE(path_within("/m/a/b", "/m"));
  EXPECT_TRUE(path_within("/m/a", "/m/a/"));
  EXPECT_TRUE(path_within("/m", "/m"));
  EXPECT_FALSE(path_within("/mods2/a", "/mods"));
  EXPECT_FALSE(path_within("/m", "/m/a"));
}

TEST(FoldersOverlap, SameOrNested) {
  EXPECT_TRUE(folders_overlap("/m/@a", "/m/@a"));
  EXPECT_TRUE(folders_overlap("/m/@a", "/m/@a/sub"));
  EXPECT_TRUE(folders_overlap("/m/@a/sub", "/m/@a"));
  EXPECT_FALSE(folders_overlap("/m/@a", "/m/@ab"));
  EXPECT_FALSE(folders_overlap("/m/@a/x", "/m/@a/y"));
}

}  // namespace
}  // namespace orvex
