// Which listed mission files may be written, which are fetched ahead, and the event's payload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "missioncache/mission_cache.h"
#include "missioncache/prefetch.h"

namespace orvex::missions {
namespace {

TEST(SafeMissionFileName, Table) {
  struct Case {
    std::string name;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"op.Altis.pbo", true},
      {"OP.ALTIS.PBO", true},
      {"Opération Été.Tanoa.pbo", true},
      {std::string(196, 'a') + ".pbo", true},  // 200 bytes
      {std::string(197, 'a') + ".pbo", false},
      {"", false},
      {".pbo", false},
      {".hidden.pbo", false},
      {"a..b.pbo", false},
      {"../up.pbo", false},
      {"a/b.pbo", false},
      {"a\\b.pbo", false},
      {"c:evil.pbo", false},
      {"a.pbo ", false},
      {"a.pbo.txt", false},
      {"mission", false},
      {"a*b.pbo", false},
      {"a?b.pbo", false},
      {"a<b.pbo", false},
      {"a>b.pbo", false},
      {"a|b.pbo", false},
      {"a\"b.pbo", false},
      {std::string("a\0b.pbo", 7), false},
      {"a\tb.pbo", false},
      {"a\x7f" "b.pbo", false},
      {"a\xc2\x85" "b.pbo", false},  // U+0085, a control character
      {"a\xc2\xa0" "b.pbo", true},   // U+00A0 is printable
      {"a\xff" "b.pbo", false},      // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_mission_file_name(c.name), c.safe) << '"' << c.name << '"';
}

SessionMission listed(std::optional<std::string> name, std::optional<uint64_t> size = 10,
                      std::optional<std::string> sha = std::string(64, 'a'), std::optional<bool> installed = true) {
  SessionMission m;
  m.filename = std::move(name);
  m.size = size;
  m.sha256 = std::move(sha);
  m.installed = installed;
  m.cached = true;  // whatever the community sent is replaced
  return m;
}

Session session(int64_t id, std::vector<SessionMission> missions) {
  Session s;
  s.id = id;
  s.missions = std::move(missions);
  return s;
}

TEST(MissionCandidates, NeedNameSizeDigestInstalledAndASafeName) {
  const std::string digest = "ABCDEF" + std::string(58, '0');
  EXPECT_EQ(mission_candidate(4, listed("a.pbo", 10, digest)),
            (MissionFetch{4, "a.pbo", 10, "abcdef" + std::string(58, '0')}));
  EXPECT_FALSE(mission_candidate(4, listed(std::nullopt)));
  EXPECT_FALSE(mission_candidate(4, listed("a.pbo", std::nullopt)));
  EXPECT_FALSE(mission_candidate(4, listed("a.pbo", 10, std::nullopt)));
  EXPECT_FALSE(mission_candidate(4, listed("a.pbo", 10, digest, std::nullopt)));
  EXPECT_FALSE(mission_candidate(4, listed("a.pbo", 10, digest, false)));
  EXPECT_FALSE(mission_candidate(4, listed("../a.pbo", 10, digest)));
}

TEST(MissionsToPrefetch, SizeBoundaryAndFirstListingOfAName) {
  std::vector<Session> sessions = {
      session(1, {listed("Big.pbo", kPrefetchSizeLimit + 1), listed("Edge.pbo", kPrefetchSizeLimit),
                  listed("op.pbo", 5), listed("bad/op.pbo", 5), listed("later.pbo", 6, std::nullopt)}),
      session(2, {listed("OP.PBO", 7), listed("later.pbo", 8), listed("edge.pbo", 9)}),
  };
  auto fetches = missions_to_prefetch(sessions);
  std::vector<std::tuple<int64_t, std::string, uint64_t>> got;
  for (const auto& f : fetches) got.emplace_back(f.session_id, f.file_name, f.size);
  EXPECT_EQ(got, (std::vector<std::tuple<int64_t, std::string, uint64_t>>{
                     {1, "Edge.pbo", kPrefetchSizeLimit}, {1, "op.pbo", 5}, {2, "later.pbo", 8}}));
  EXPECT_EQ(kPrefetchSizeLimit, 536'870'912u);
}

TEST(MarkCachedMissions, WithoutAFolderEveryMarkIsNull) {
  std::vector<Session> sessions = {session(1, {listed("a.pbo"), listed("b.pbo", std::nullopt)})};
  mark_cached_missions(std::nullopt, sessions);
  for (const auto& m : sessions[0].missions) EXPECT_EQ(m.cached, std::nullopt);
}

TEST(MissionsCachedEvent, PayloadIsTheNamesInOrder) {
  EXPECT_EQ(missions_cached_payload({"b.pbo", "A \"q\".pbo"}), R"(["b.pbo","A \"q\".pbo"])");
  EXPECT_EQ(missions_cached_payload({}), "[]");
  EXPECT_EQ(kMissionsCachedEvent, "missions-cached");
}

}  // namespace
}  // namespace orvex::missions
