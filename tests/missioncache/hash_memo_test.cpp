// Whether a cache file is the listed one, and the memo that spares hashing it again.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "missioncache/digest.h"
#include "missioncache/hash_memo.h"
#include "missioncache/mission_cache.h"
#include "support/scratch_dir.h"

namespace orvex::missions {
namespace {

using testing::put_file;
using testing::ScratchDir;

std::string sha_of(std::string_view bytes) {
  Sha256Stream s;
  s.update(bytes);
  return s.hex();
}

void set_mtime(const fs::path& p, int64_t seconds, int64_t nanos) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(MissionFileCached, MemoHitOnlyWhileSizeAndTimeMatch) {
  ScratchDir dir;
  const std::string first(70'000, 'a');  // more than one read of 65,536 bytes
  const std::string second(70'000, 'b');
  put_file(dir / "m.pbo", first);
  set_mtime(dir / "m.pbo", 1'700'000'000, 5);
  // A digest listed in capitals counts as the same digest.
  std::string upper = sha_of(first);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  SessionMission listed;
  listed.filename = "m.pbo";
  listed.size = first.size();
  listed.sha256 = upper;
  listed.installed = true;
  auto candidate = mission_candidate(1, listed);
  ASSERT_TRUE(candidate);
  const MissionFetch fetch = *candidate;
  EXPECT_TRUE(mission_file_cached(dir.path(), fetch));

  // Rewritten in place with the same length and time: the memo answers, the file isn't read.
  put_file(dir / "m.pbo", second);
  set_mtime(dir / "m.pbo", 1'700'000'000, 5);
  EXPECT_TRUE(mission_file_cached(dir.path(), fetch));

  // A new modification time (only the nanoseconds differ) makes it hashed again.
  set_mtime(dir / "m.pbo", 1'700'000'000, 6);
  EXPECT_FALSE(mission_file_cached(dir.path(), fetch));
  EXPECT_TRUE(mission_file_cached(dir.path(), MissionFetch{1, "m.pbo", second.size(), sha_of(second)}));
}

TEST(MissionFileCached, WhatIsNotTheListedFile) {
  ScratchDir dir;
  put_file(dir / "short.pbo", "abc");
  fs::create_directories(dir / "folder.pbo");
  struct Case {
    std::string name;
    uint64_t size;
  };
  for (const Case& c : {Case{"short.pbo", 4}, Case{"missing.pbo", 3}, Case{"folder.pbo", 0}})
    EXPECT_FALSE(mission_file_cached(dir.path(), MissionFetch{1, c.name, c.size, sha_of("abc")})) << c.name;
  EXPECT_TRUE(mission_file_cached(dir.path(), MissionFetch{1, "short.pbo", 3, sha_of("abc")}));
}

TEST(MissionHashMemo, AFullMemoIsEmptiedBeforeTheNextEntry) {
  MissionHashMemo memo;
  const FileTime t{10, 0};
  for (size_t i = 0; i < MissionHashMemo::kCapacity; ++i) memo.store("/c/" + std::to_string(i), 1, t, "d");
  EXPECT_EQ(memo.size(), 256u);
  EXPECT_EQ(memo.lookup("/c/0", 1, t), "d");
  memo.store("/c/new", 1, t, "e");
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_EQ(memo.lookup("/c/0", 1, t), std::nullopt);
  EXPECT_EQ(memo.lookup("/c/new", 2, t), std::nullopt);
  EXPECT_EQ(memo.lookup("/c/new", 1, std::nullopt), std::nullopt);
  EXPECT_EQ(memo.lookup("/c/new", 1, t), "e");
}

TEST(MarkCachedMissions, MarksCandidatesAndLeavesTheRestNull) {
  ScratchDir dir;
  put_file(dir / "here.pbo", "mission");
  auto m = [](std::string name, uint64_t size, std::string sha, bool installed) {
    SessionMission x;
    x.filename = std::move(name);
    x.size = size;
    x.sha256 = std::move(sha);
    x.installed = installed;
    return x;
  };
  Session s;
  s.id = 3;
  s.missions = {m("here.pbo", 7, sha_of("mission"), true), m("gone.pbo", 7, sha_of("mission"), true),
                m("here.pbo", 7, sha_of("mission"), false), m("../here.pbo", 7, sha_of("mission"), true),
                m("huge.pbo", kPrefetchSizeLimit + 1, sha_of("x"), true)};
  std::vector<Session> sessions = {s, s};
  mark_cached_missions(dir.path(), sessions);
  for (const Session& marked : sessions) {
    std::vector<std::optional<bool>> got;
    for (const auto& x : marked.missions) got.push_back(x.cached);
    EXPECT_EQ(got, (std::vector<std::optional<bool>>{true, false, std::nullopt, std::nullopt, false}));
  }
}

}  // namespace
}  // namespace orvex::missions
