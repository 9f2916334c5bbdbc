#include "sync/launch_paths.h"

#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

namespace orvex {
namespace {

namespace fs = std::filesystem;

ServerMod mod(int64_t id, std::string name, std::string folder, bool downloadable = true) {
  ServerMod m;
  m.id = id;
  m.name = std::move(name);
  m.folder = std::move(folder);
  m.downloadable = downloadable;
  return m;
}

// Finds the mods whose ids are listed, at /found/<folder>.
FindModFolder found_ids(std::set<int64_t> ids) {
  return [ids](const ServerMod& m) -> std::optional<fs::path> {
    if (!ids.contains(m.id)) return std::nullopt;
    return fs::path("/found") / m.folder;
  };
}

TEST(ResolveLaunchModPaths, Table) {
  struct Case {
    const char* what;
    std::optional<fs::path> mods_dir;
    std::vector<ServerMod> mods;
    std::set<int64_t> found;
    std::vector<fs::path> paths;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"second of three missing",
       "/mods",
       {mod(1, "A", "@a"), mod(2, "B", "@b"), mod(3, "C", "@c", false)},
       {1, 3},
       {"/found/@a", "/mods/@b", "/found/@c"},
       {"B"}},
      {"no mods folder: the bare name", std::nullopt, {mod(1, "A", "@a")}, {}, {"@a"}, {"A"}},
      {"an empty mods folder path: the bare name", fs::path(), {mod(1, "A", "@a")}, {}, {"@a"}, {"A"}},
      {"refused names are missing and add no folder",
       "/mods",
       {mod(1, "Up", ".."), mod(2, "Abs", "/etc"), mod(3, "Deep", "@x/../../y"), mod(4, "Win", "C:\\w"),
        mod(5, "Ok", "@ok")},
       {},
       {"/mods/@ok"},
       {"Up", "Abs", "Deep", "Win", "Ok"}},
      {"nothing to load", "/mods", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto got = resolve_launch_mod_paths(c.mods_dir, c.mods, found_ids(c.found));
    EXPECT_EQ(got.paths, c.paths) << c.what;
    EXPECT_EQ(got.missing, c.missing) << c.what;
  }
}

Result<ModCheck> status_of(std::string s) { return ModCheck{std::move(s), 0, 0, std::nullopt}; }

TEST(ServerModsReady, FirstResultThatIsNotOkDecides) {
  using Answer = std::function<Result<ModCheck>()>;
  auto ok = [] { return status_of("ok"); };
  auto update = [] { return status_of("update"); };
  auto missing = [] { return status_of("missing"); };
  auto unreachable = []() -> Result<ModCheck> { return fail("couldn't connect"); };
  auto expired = []() -> Result<ModCheck> { return std::unexpected(Error::unauthorized()); };
  struct Case {
    const char* what;
    std::vector<Answer> answers;  // one per downloadable mod, in the server's order
    bool not_downloadable_found;
    std::optional<bool> want;  // none: the unauthorized error
  };
  const Case cases[] = {
      {"all ok and the other mod found", {ok, ok}, true, true},
      {"all ok but the other mod missing", {ok, ok}, false, false},
      {"an update", {ok, update}, true, false},
      {"a missing mod", {missing, ok}, true, false},
      {"expired sign-in", {ok, expired}, true, std::nullopt},
      {"expired after a missing one", {missing, expired}, true, false},
      {"unreachable before an expired one", {unreachable, expired}, true, false},
      {"expired before an unreachable one", {expired, unreachable}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    Server server;
    for (size_t i = 0; i < c.answers.size(); ++i)
      server.mods.push_back(mod(static_cast<int64_t>(i + 1), "M", "@m" + std::to_string(i)));
    server.mods.push_back(mod(100, "Local", "@local", false));
    auto check = [&](const ServerMod& m) { return c.answers.at(static_cast<size_t>(m.id - 1))(); };
    auto got = server_mods_ready(server, true, check, found_ids(c.not_downloadable_found ? std::set<int64_t>{100}
                                                                                          : std::set<int64_t>{}));
    if (!c.want) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_TRUE(got.error().is_unauthorized()) << c.what;
    } else {
      ASSERT_TRUE(got) << c.what << ": " << got.error().full_text();
      EXPECT_EQ(*got, *c.want) << c.what;
    }
  }
}

TEST(ServerModsReady, WithoutModsFolderNothingIsChecked) {
  Server server;
  server.mods = {mod(1, "A", "@a")};
  bool checked = false;
  auto got = server_mods_ready(server, false, [&](const ServerMod&) {
    checked = true;
    return status_of("ok");
  }, found_ids({1}));
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_FALSE(checked);
}

TEST(ServerModsReady, EveryDownloadableModIsCheckedOnce) {
  Server server;
  for (int64_t i = 1; i <= 9; ++i) server.mods.push_back(mod(i, "M", "@m" + std::to_string(i), i != 5));
  std::mutex m;
  std::map<int64_t, int> seen;
  auto got = server_mods_ready(server, true, [&](const ServerMod& sm) {
    std::lock_guard lock(m);
    ++seen[sm.id];
    return status_of("ok");
  }, found_ids({5}));
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
  EXPECT_EQ(seen, (std::map<int64_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}));
}

}  // namespace
}  // namespace orvex
