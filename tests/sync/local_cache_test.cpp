// The digest cache file, the modification-time rule, hashing and listing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tree_walk.h"
#include "support/listing_hook.h"
#include "sync/local_cache.h"
#include "sync_files.h"
#include "support/largest_files.h"

namespace orvex {
namespace {

using testing::put_file;
using testing::SyncDir;

TEST(LocalCache, GoldenText) {
  LocalCache c;
  c.version = "1.2 \"beta\"";
  c.files["addons/a.pbo"] = {12, 1700000000123, "ABCdef"};
  c.files["b"] = {0, 18446744073709551615ull, ""};
  EXPECT_EQ(*local_cache_text(c),
            R"({"version":"1.2 \"beta\"","files":{"addons/a.pbo":{"size":12,"mtime_ms":1700000000123,"sha256":"ABCdef"},)"
            R"("b":{"size":0,"mtime_ms":18446744073709551615,"sha256":""}}})");
  EXPECT_EQ(*local_cache_text(LocalCache{}), R"({"version":"","files":{}})");
}

TEST(LocalCache, ReaderCases) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {R"({"files":{},"version":"v"})", ""},
      {" {\n\"version\" : \"v\", \"files\" : {}, \"extra\": [1, {\"x\": null}] }\n ", ""},
      {R"({"version":"v","files":{"a":{"size":1,"mtime_ms":2,"sha256":"s","more":true}}})", ""},
      {R"({"version":"v"})", "missing field `files`"},
      {R"({"files":{}})", "missing field `version`"},
      {R"({"version":"v","files":{"a":{"size":1,"sha256":"s"}}})", "missing field `mtime_ms`"},
      {R"({"version":"v","version":"w","files":{}})", "duplicate field `version`"},
      {R"({"version":"v","files":{"a":{"size":1,"size":1,"mtime_ms":2,"sha256":"s"}}})", "duplicate field `size`"},
      {R"({"version":"v","files":{"a":{"size":-1,"mtime_ms":2,"sha256":"s"}}})", "invalid value"},
      {R"({"version":"v","files":{"a":{"size":1.5,"mtime_ms":2,"sha256":"s"}}})", "invalid type"},
      {R"({"version":"v","files":{"a":{"size":18446744073709551616,"mtime_ms":2,"sha256":"s"}}})", "invalid type"},
      {R"({"version":null,"files":{}})", "invalid type"},
      {R"({"version":"v","files":[]})", "invalid type"},
      {R"([])", "expected struct LocalCache"},
      {R"({"version":"v","files":{"a":[]}})", "expected struct CachedFile"},
      {R"({"version":"v","files":{}} x)", "?"},
      {"", "?"},
  };
  for (const auto& c : cases) {
    auto r = read_local_cache(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.text;
      if (c.error != "?") {
        EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
      }
    }
  }
  auto twice = read_local_cache(
      R"({"version":"v","files":{"a":{"size":1,"mtime_ms":2,"sha256":"old"},"a":{"size":3,"mtime_ms":4,"sha256":"new"}}})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->files.at("a"), (CachedFile{3, 4, "new"}));
}

TEST(LocalCache, WriteCreatesFoldersAndLoadRoundTrips) {
  SyncDir dir;
  LocalCache c{"v1", {{"x/y", {5, 6, "ab"}}}};
  ASSERT_TRUE(write_local_cache(dir / "deep/er/.orvex-sync.json", c));
  EXPECT_EQ(load_local_cache(dir / "deep/er"), c);
  // Rewritten in place over a longer text.
  ASSERT_TRUE(write_local_cache(dir / "deep/er/.orvex-sync.json", LocalCache{}));
  EXPECT_EQ(testing::get_file(dir / "deep/er/.orvex-sync.json"), R"({"version":"","files":{}})");
  // Missing, invalid and unreadable (a folder) all give the empty cache.
  EXPECT_EQ(load_local_cache(dir / "nowhere"), LocalCache{});
  put_file(dir / "bad/.orvex-sync.json", "{");
  EXPECT_EQ(load_local_cache(dir / "bad"), LocalCache{});
  std::filesystem::create_directories(dir / "dir/.orvex-sync.json");
  EXPECT_EQ(load_local_cache(dir / "dir"), LocalCache{});
  // A file where a folder is expected fails the write with the system's text.
  put_file(dir / "file", "x");
  auto r = write_local_cache(dir / "file/.orvex-sync.json", c);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("os error"), std::string::npos);
}

// A write stopped half-way, as on a full disk: the old cache stays whole and no temporary
// file is left beside it.
TEST(LocalCache, FailedWriteKeepsTheOldCache) {
  SyncDir dir;
  const auto path = dir / "@m/.orvex-sync.json";
  LocalCache old{"v1", {{"a.pbo", {5, 6, "ab"}}}};
  ASSERT_TRUE(write_local_cache(path, old));
  LocalCache bigger{"v2", {}};
  for (int i = 0; i < 200; ++i) bigger.files["addons/f" + std::to_string(i)] = {1, 2, std::string(64, 'c')};
  static int calls;
  calls = 0;
  // Takes the first 100 bytes, then the disk is full.
  WriteFunction full_disk = [](int fd, const void* data, size_t size) -> ssize_t {
    if (calls++ > 0) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, std::min<size_t>(size, 100));
  };
  auto r = write_local_cache(path, bigger, full_disk);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("No space left on device"), std::string::npos) << r.error().text();
  EXPECT_EQ(load_local_cache(dir / "@m"), old);
  EXPECT_FALSE(std::filesystem::exists(dir / "@m/.orvex-sync.json.tmp"));
}

// Links planted at the cache's name or at its temporary name are replaced, never written
// through; a linked cache is not read.
TEST(LocalCache, LinksAtItsNamesAreNotFollowed) {
  SyncDir dir;
  SyncDir outside;
  LocalCache c{"v1", {{"a", {1, 2, "s"}}}};
  put_file(outside / "victim", "keep");
  put_file(outside / "planted.json", *local_cache_text(c));
  std::filesystem::create_directories(dir / "@m");
  std::filesystem::create_symlink(outside / "planted.json", dir / "@m/.orvex-sync.json");
  EXPECT_EQ(load_local_cache(dir / "@m"), LocalCache{});
  std::filesystem::create_symlink(outside / "victim", dir / "@m/.orvex-sync.json.tmp");
  ASSERT_TRUE(write_local_cache(dir / "@m/.orvex-sync.json", c));
  EXPECT_EQ(testing::get_file(outside / "victim"), "keep");
  EXPECT_EQ(testing::get_file(outside / "planted.json"), *local_cache_text(c));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "@m/.orvex-sync.json"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "@m/.orvex-sync.json.tmp")));
  EXPECT_EQ(load_local_cache(dir / "@m"), c);
}

// A cache holds about as much text as its manifest: one past the 16 MiB of an ordinary
// record still reads back.
TEST(LocalCache, CacheOfAManifestPastSixteenMiBReadsBack) {
  SyncDir dir;
  LocalCache c{"v1", {}};
  for (int i = 0; i < 120'000; ++i)
    c.files["addons/some_folder/file_number_" + std::to_string(i) + ".paa"] = {static_cast<uint64_t>(i), 1700000000000u + i,
                                                                              std::string(64, 'e')};
  ASSERT_TRUE(write_local_cache(dir / "@m/.orvex-sync.json", c));
  ASSERT_GT(std::filesystem::file_size(dir / "@m/.orvex-sync.json"), 17u << 20);
  EXPECT_EQ(load_local_cache(dir / "@m"), c);
}

// A mod of a quarter of a million files: its cache's records would take more memory as a tree
// of values than the text's share, but the cache is read straight into the record.
TEST(LocalCache, CacheOfAQuarterMillionFilesReadsBack) {
  ORVEX_SKIP_LARGEST_FILE_UNDER_THREAD_SANITIZER();
  SyncDir dir;
  LocalCache c{"2024.06.01", {}};
  for (int i = 0; i < 250'000; ++i)
    c.files["addons/terrain/data/layer_" + std::to_string(i) + ".paa"] = {
        1'000'000u + static_cast<uint64_t>(i), 1718000000000u + static_cast<uint64_t>(i),
        testing::sha256_hex(std::to_string(i))};
  ASSERT_TRUE(write_local_cache(dir / "@m/.orvex-sync.json", c));
  ASSERT_GT(std::filesystem::file_size(dir / "@m/.orvex-sync.json"), 35'000'000u);
  auto back = load_local_cache(dir / "@m");
  EXPECT_EQ(back.files.size(), c.files.size());
  EXPECT_TRUE(back == c);
}

TEST(MtimeMs, WholeMillisecondsSince1970) {
  struct stat st {};
  st.st_mtim = {1700000000, 987'654'321};
  EXPECT_EQ(mtime_ms(st), 1700000000987u);
  st.st_mtim = {0, 999'999};
  EXPECT_EQ(mtime_ms(st), 0u);
  st.st_mtim = {-5, 0};
  EXPECT_EQ(mtime_ms(st), 0u);
  st.st_mtim = {10, 1'000'000'000};
  EXPECT_EQ(mtime_ms(st), 0u);
}

TEST(HashModFile, MatchesAnIndependentDigestAcrossBlocks) {
  SyncDir dir;
  std::string big(3 * (1 << 20) + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 11));
  put_file(dir / "big", big);
  put_file(dir / "empty", "");
  std::atomic<bool> cancel{false};
  EXPECT_EQ(*hash_mod_file(dir / "big", cancel), testing::sha256_hex(big));
  EXPECT_EQ(*hash_mod_file(dir / "empty", cancel), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto missing = hash_mod_file(dir / "missing", cancel);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("No such file"), std::string::npos);
  auto folder = hash_mod_file(dir.path(), cancel);
  EXPECT_FALSE(folder);
  cancel = true;
  auto cancelled = hash_mod_file(dir / "big", cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

TEST(ListModFiles, RegularFilesOnlyAndNoLinksFollowed) {
  SyncDir dir;
  SyncDir outside;
  put_file(dir / "m/a", "1");
  put_file(dir / "m/sub/deeper/b", "2");
  std::filesystem::create_directories(dir / "m/empty");
  put_file(outside / "sentinel", "keep");
  std::filesystem::create_directory_symlink(outside.path(), dir / "m/link-dir");
  std::filesystem::create_symlink(outside / "sentinel", dir / "m/link-file");
  ASSERT_EQ(::mkfifo((dir / "m/pipe").c_str(), 0600), 0);
  std::vector<std::filesystem::path> out;
  ASSERT_TRUE(list_mod_files(dir / "m", out));
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::filesystem::path>{dir / "m/a", dir / "m/sub/deeper/b"}));
  std::vector<std::filesystem::path> none;
  EXPECT_FALSE(list_mod_files(dir / "m/a", none));
}

// A Cancel is heard within a bounded amount of listing however many entries one folder holds,
// whether they are files or folders (where no file is met to look at it), and whether it comes
// while a folder is listed or while its entries are gone through.
TEST(ListModFiles, HearsTheCancelWithinABoundedListingHoweverLargeTheFolder) {
  constexpr size_t kEntries = 16 * kTreeWalkStopEvery;
  // The folder "big" is the mod folder's only entry: ".", ".." and "big", then the end.
  constexpr size_t kBigListed = 4;
  const struct {
    const char* what;
    bool folders;
    size_t cancel_after;  // listing calls from the walk's start
  } cases[] = {
      {"files, while their folder is listed", false, kBigListed + 10},
      {"folders, while their folder is listed", true, kBigListed + 10},
      {"folders, while they are gone into", true, kBigListed + kEntries + 3 + 10},
  };
  SyncDir dir;
  for (bool folders : {false, true}) {
    const auto big = dir / (folders ? "folders" : "files") / "big";
    std::filesystem::create_directories(big);
    for (size_t i = 0; i < kEntries; ++i) {
      if (folders) std::filesystem::create_directory(big / std::to_string(i));
      else put_file(big / std::to_string(i), "");
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> cancel{false};
    size_t cancelled_at = 0;
    testing::after_listing_calls(c.cancel_after, [&] {
      cancelled_at = testing::listing_calls();
      cancel = true;
    });
    std::vector<std::filesystem::path> out;
    auto listed = list_mod_files(dir / (c.folders ? "folders" : "files"), out, cancel);
    ASSERT_TRUE(cancel) << "the walk ended before the cancel";
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().is_cancelled()) << listed.error().full_text();
    // An empty folder gone into costs three calls: ".", ".." and its end. Unheard, the rest of
    // the folder is listed (four times this), and in a tree of folders each is gone into.
    EXPECT_LE(testing::listing_calls() - cancelled_at, 4 * kTreeWalkStopEvery)
        << "listing calls after the cancel";
  }
}

}  // namespace
}  // namespace orvex
