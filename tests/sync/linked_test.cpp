// Linked mod folders: candidates, their caches, the quick check and the full check.
#include <atomic>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "sync/hash_pool.h"
#include "sync/linked.h"
#include "sync_files.h"

namespace orvex {
namespace {

using testing::put_file;
using testing::set_mtime_ms;
using testing::sha256_hex;
using testing::SyncDir;
namespace fs = std::filesystem;

constexpr uint64_t kTime = 1650000000000;

struct LinkedFixture {
  SyncDir dir;
  fs::path mods = dir / "mods";
  fs::path one = dir / "one";
  fs::path workshop = dir / "workshop";
  SyncFolders folders{mods, {one, workshop}, false};
  Manifest manifest;
  std::atomic<bool> cancel{false};
  std::vector<std::string> hashed;

  LinkedFixture() {
    fs::create_directories(mods);
    fs::create_directories(one);
    fs::create_directories(workshop);
    manifest.id = 77;
    manifest.folder = "@ace";
    manifest.version = "3.1";
    manifest.files = {{"a.pbo", 3, sha256_hex("aaa")}, {"k/b.pbo", 2, sha256_hex("bb")}};
  }
  void copy_to(const fs::path& folder, std::string_view a = "aaa") {
    put_file(folder / "a.pbo", a);
    put_file(folder / "k/b.pbo", "bb");
    set_mtime_ms(folder / "a.pbo", kTime);
    set_mtime_ms(folder / "k/b.pbo", kTime);
  }
  Result<bool> verify(const fs::path& candidate, CheckMode mode) {
    hashed.clear();
    return verify_linked_copy(mods, candidate, manifest, mode, cancel,
                              [&](std::string_view p) { hashed.emplace_back(p); });
  }
  Result<std::optional<fs::path>> find(CheckMode mode) {
    return find_linked_copy(folders, manifest, mode, cancel, [&](std::string_view p) { hashed.emplace_back(p); });
  }
};

// However many files are hashed at once, a linked folder is judged, and its cache written, as
// by a check one file after another: up to the first file that doesn't match, in manifest order.
TEST(VerifyLinkedCopy, TheSameFindingHoweverManyFilesAreHashedAtOnce) {
  LinkedFixture f;
  const fs::path candidate = f.one / "@ace";
  f.manifest.files.clear();
  for (int k = 0; k < 40; ++k) {
    std::string bytes(k % 8 == 0 ? (2 << 20) + static_cast<size_t>(k) : 50 + static_cast<size_t>(k),
                      static_cast<char>('a' + k % 26));
    std::string path = fmt::format("addons/f{:02}.pbo", k);
    f.manifest.files.push_back({path, bytes.size(), sha256_hex(bytes)});
    put_file(candidate / path, bytes);
    set_mtime_ms(candidate / path, kTime);
  }
  auto spoil = [&](int k) {
    const auto& file = f.manifest.files[static_cast<size_t>(k)];
    std::string bytes(file.size, 'Z');
    put_file(candidate / file.path, bytes);
    set_mtime_ms(candidate / file.path, kTime);
  };
  const struct {
    const char* name;
    int spoiled;  // -1: none
  } cases[] = {{"every file matches", -1}, {"a file in the middle differs", 21}, {"the first file differs", 0}};
  for (const auto& c : cases) {
    if (c.spoiled >= 0) spoil(c.spoiled);
    auto expected = f.verify(candidate, CheckMode::verify);
    ASSERT_TRUE(expected) << expected.error().full_text();
    ASSERT_EQ(*expected, c.spoiled < 0);
    const std::string expected_cache = *read_file(linked_cache_path(f.mods, candidate));
    const std::vector<std::string> expected_hashed = f.hashed;
    for (unsigned threads : {1u, 2u, 4u, 8u}) {
      SCOPED_TRACE(fmt::format("{}, {} threads", c.name, threads));
      ASSERT_TRUE(std::filesystem::remove(linked_cache_path(f.mods, candidate)));
      HashPool pool(threads, HashWatch{&f.cancel});
      auto found = verify_linked_copy(f.mods, candidate, f.manifest, CheckMode::verify, f.cancel, {},
                                      HashRoute{&pool, 0});
      ASSERT_TRUE(found) << found.error().full_text();
      EXPECT_EQ(*found, *expected);
      auto cache = read_local_cache(*read_file(linked_cache_path(f.mods, candidate)));
      ASSERT_TRUE(cache);
      EXPECT_EQ(*cache, *read_local_cache(expected_cache));
      EXPECT_EQ(cache->files.size(), c.spoiled < 0 ? f.manifest.files.size() : static_cast<size_t>(c.spoiled) + 1);
    }
  }
}

TEST(LinkedCandidates, FolderNameThenIdInEachLinkedFolder) {
  LinkedFixture f;
  fs::create_directories(f.one / "@ace");
  fs::create_directories(f.workshop / "77");
  fs::create_directories(f.workshop / "@ace");
  put_file(f.one / "77", "a file, not a folder");
  EXPECT_EQ(linked_candidates(f.folders.linked, 77, "@ace"),
            (std::vector<fs::path>{f.one / "@ace", f.workshop / "@ace", f.workshop / "77"}));
  EXPECT_EQ(linked_candidates(f.folders.linked, 0, "@ace"), (std::vector<fs::path>{f.one / "@ace", f.workshop / "@ace"}));
  EXPECT_EQ(linked_candidates(f.folders.linked, -77, "77"), (std::vector<fs::path>{f.workshop / "77"}));
  // A refused folder name is no candidate; the id still is.
  EXPECT_EQ(linked_candidates(f.folders.linked, 77, "../one/@ace"), (std::vector<fs::path>{f.workshop / "77"}));
  // The same folder twice in a row counts once.
  EXPECT_EQ(linked_candidates({f.workshop, f.workshop}, 77, "77"), (std::vector<fs::path>{f.workshop / "77"}));
}

TEST(LinkedCachePath, LowerCasedPathDigest) {
  fs::path a = linked_cache_path("/m", "/Games/ÄCE/Workshop");
  EXPECT_EQ(a, linked_cache_path("/m", "/games/äce/workshop"));
  EXPECT_NE(a, linked_cache_path("/m", "/games/ace/workshop"));
  EXPECT_EQ(a.parent_path(), fs::path("/m/.orvex-linked"));
  EXPECT_EQ(a.filename().native(), sha256_hex("/games/äce/workshop") + ".json");
}

TEST(CacheMatchesFolder, Rules) {
  LinkedFixture f;
  f.copy_to(f.one);
  LocalCache good{"3.1", {{"a.pbo", {3, kTime, "x"}}, {"k/b.pbo", {2, kTime, "y"}}}};
  EXPECT_TRUE(cache_matches_folder(f.one, good, "3.1"));
  EXPECT_FALSE(cache_matches_folder(f.one, good, "3.2"));
  EXPECT_FALSE(cache_matches_folder(f.one, LocalCache{"", good.files}, ""));
  EXPECT_FALSE(cache_matches_folder(f.one, LocalCache{"3.1", {}}, "3.1"));
  auto with = [&](std::string key, CachedFile e) {
    LocalCache c = good;
    c.files[key] = e;
    return c;
  };
  EXPECT_FALSE(cache_matches_folder(f.one, with("a.pbo", {4, kTime, "x"}), "3.1"));
  EXPECT_FALSE(cache_matches_folder(f.one, with("a.pbo", {3, kTime + 1, "x"}), "3.1"));
  EXPECT_FALSE(cache_matches_folder(f.one, with("missing", {3, kTime, "x"}), "3.1"));
  EXPECT_FALSE(cache_matches_folder(f.one, with("../one/a.pbo", {3, kTime, "x"}), "3.1"));
  EXPECT_FALSE(cache_matches_folder(f.one, with("k", {0, 0, "x"}), "3.1"));  // a folder
}

TEST(FindCurrentCopy, ModsFolderFirstThenLinkedCaches) {
  LinkedFixture f;
  const std::optional<std::string> v = "3.1";
  LocalCache cache{"3.1", {{"a.pbo", {3, kTime, "x"}}, {"k/b.pbo", {2, kTime, "y"}}}};
  EXPECT_EQ(find_current_copy(f.folders, 77, "@ace", v), std::nullopt);

  f.copy_to(f.workshop / "77");
  ASSERT_TRUE(write_local_cache(linked_cache_path(f.mods, f.workshop / "77"), cache));
  EXPECT_EQ(find_current_copy(f.folders, 77, "@ace", v), f.workshop / "77");
  EXPECT_EQ(find_current_copy(f.folders, 77, "@ace", std::nullopt), std::nullopt);
  EXPECT_EQ(find_current_copy(f.folders, 77, "@ace", "3.2"), std::nullopt);
  EXPECT_EQ(find_current_copy(f.folders, 77, "../x", v), std::nullopt);

  // A folder in the mods folder hides the linked copies.
  fs::create_directories(f.mods / "@ace");
  EXPECT_EQ(find_current_copy(f.folders, 77, "@ace", v), std::nullopt);
  f.copy_to(f.mods / "@ace");
  ASSERT_TRUE(write_local_cache(f.mods / "@ace/.orvex-sync.json", cache));
  EXPECT_EQ(find_current_copy(f.folders, 77, "@ace", v), f.mods / "@ace");
  f.folders.remove_unknown_files = true;
  EXPECT_EQ(find_current_copy(f.folders, 77, "@ace", v), std::nullopt);
  fs::remove_all(f.mods / "@ace");
  EXPECT_EQ(find_current_copy(f.folders, 77, "@ace", v), f.workshop / "77");
}

TEST(VerifyLinkedCopy, ModesAndTheCacheItLeaves) {
  LinkedFixture f;
  f.copy_to(f.one / "@ace");
  fs::path cand = f.one / "@ace";
  fs::path cache_path = linked_cache_path(f.mods, cand);

  EXPECT_EQ(f.verify(cand, CheckMode::status), false);  // nothing cached: no reading in status
  EXPECT_FALSE(fs::exists(cache_path));

  EXPECT_EQ(f.verify(cand, CheckMode::sync), true);
  EXPECT_EQ(f.hashed, (std::vector<std::string>{"a.pbo", "k/b.pbo"}));
  auto text = testing::get_file(cache_path);
  EXPECT_EQ(*read_local_cache(text), (LocalCache{"3.1",
                                                  {{"a.pbo", {3, kTime, sha256_hex("aaa")}},
                                                   {"k/b.pbo", {2, kTime, sha256_hex("bb")}}}}));
  EXPECT_EQ(f.verify(cand, CheckMode::status), true);
  EXPECT_TRUE(f.hashed.empty());
  EXPECT_EQ(f.verify(cand, CheckMode::sync), true);
  EXPECT_TRUE(f.hashed.empty());
  EXPECT_EQ(f.verify(cand, CheckMode::verify), true);
  EXPECT_EQ(f.hashed.size(), 2u);
  EXPECT_EQ(find_current_copy(f.folders, 77, "@ace", "3.1"), cand);

  // One changed file: hashed up to it, cached without a version, then rejected from the cache.
  f.copy_to(cand, "aXa");
  set_mtime_ms(cand / "a.pbo", kTime + 5000);
  EXPECT_EQ(f.verify(cand, CheckMode::sync), false);
  EXPECT_EQ(f.hashed, (std::vector<std::string>{"a.pbo"}));
  EXPECT_EQ(*read_local_cache(testing::get_file(cache_path)),
            (LocalCache{"", {{"a.pbo", {3, kTime + 5000, sha256_hex("aXa")}}}}));
  EXPECT_EQ(f.verify(cand, CheckMode::sync), false);
  EXPECT_TRUE(f.hashed.empty());
  EXPECT_EQ(f.verify(cand, CheckMode::status), false);

  // A wrong size needs no reading at all.
  put_file(cand / "k/b.pbo", "bbb");
  EXPECT_EQ(f.verify(cand, CheckMode::verify), false);
  EXPECT_TRUE(f.hashed.empty());
}

TEST(FindLinkedCopy, FirstMatchingCandidateAndFailures) {
  LinkedFixture f;
  f.copy_to(f.one / "@ace", "aXa");   // foreign copy
  f.copy_to(f.workshop / "77");       // the right one
  auto found = f.find(CheckMode::sync);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, f.workshop / "77");

  // An empty folder in the mods folder is where the mod goes, even with a good copy elsewhere.
  fs::create_directories(f.mods / "@ace");
  EXPECT_EQ(*f.find(CheckMode::sync), std::nullopt);
  fs::remove(f.mods / "@ace");

  f.manifest.files.push_back({"../../etc/passwd", 1, "x"});
  auto refused = f.find(CheckMode::sync);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the server sent an unsafe path: ../../etc/passwd");
  f.manifest.files.pop_back();

  f.manifest.folder = "/abs";
  EXPECT_FALSE(f.find(CheckMode::status));
  f.manifest.folder = "@ace";

  f.cancel = true;
  auto cancelled = f.find(CheckMode::verify);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

// The linked caches' folder must be a real folder of the mods folder: a link planted there
// would carry the cache write elsewhere.
TEST(VerifyLinkedCopy, CachesFolderThatIsALinkIsNotWrittenThrough) {
  LinkedFixture f;
  SyncDir outside;
  f.copy_to(f.one / "@ace");
  fs::create_directories(f.mods);
  fs::create_directory_symlink(outside.path(), f.mods / ".orvex-linked");
  auto r = verify_linked_copy(f.mods, f.one / "@ace", f.manifest, CheckMode::sync, f.cancel, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(FindLinkedCopy, NeverWritesIntoTheLinkedFolder) {
  LinkedFixture f;
  f.copy_to(f.workshop / "77");
  ASSERT_TRUE(f.find(CheckMode::verify));
  EXPECT_FALSE(fs::exists(f.workshop / "77/.orvex-sync.json"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(f.workshop)) ++entries;
  EXPECT_EQ(entries, 4u);  // 77, 77/a.pbo, 77/k, 77/k/b.pbo
}

}  // namespace
}  // namespace orvex
