// The fault drill: sync runs killed at seeded points and run again, and a panel that stalls,
// drops, truncates, lies about sizes or refuses. Every run ends, and what it leaves is sound.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/bounded.h"
#include "support/fake_panel_files.h"
#include "sync/engine.h"
#include "sync_files.h"

extern char** environ;

namespace orvex {
namespace {

using testing::FakeModFiles;
using testing::FakePanel;
using testing::FileFaults;
using testing::get_file;
using testing::put_file;
using testing::sha256_hex;
using testing::SyncDir;
namespace fs = std::filesystem;

struct DrillFile {
  int64_t mod;
  std::string folder, path, bytes;
};

std::vector<DrillFile> drill_files() {
  std::vector<DrillFile> out;
  for (int64_t mod = 1; mod <= 3; ++mod)
    for (int k = 0; k < 4; ++k) {
      std::string bytes(90'000 + static_cast<size_t>(mod * 1000 + k), '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u + mod * 31 + k) >> 7);
      out.push_back({mod, fmt::format("@drill{}", mod), fmt::format("addons/p{}.pbo", k), std::move(bytes)});
    }
  return out;
}

std::vector<ServerMod> serve(FakePanel& panel, FakeModFiles& files, const std::vector<DrillFile>& all,
                             FileFaults faults = {}) {
  std::map<int64_t, nlohmann::json> lists;
  std::vector<ServerMod> mods;
  for (const DrillFile& f : all) {
    files.set_file(f.mod, f.path, f.bytes, faults);
    lists[f.mod].push_back({{"path", f.path}, {"size", f.bytes.size()}, {"sha256", sha256_hex(f.bytes)}});
  }
  for (auto& [id, list] : lists) {
    std::string folder = fmt::format("@drill{}", id);
    panel.set_manifest(id, {{"id", id}, {"name", folder}, {"folder", folder}, {"version", "3"}, {"size", 1},
                            {"files", list}});
    ServerMod m;
    m.id = id;
    m.name = m.folder = folder;
    m.downloadable = true;
    m.version = "3";
    mods.push_back(m);
  }
  return mods;
}

std::vector<ServerMod> plain_mods() {
  std::vector<ServerMod> mods;
  for (int64_t id = 1; id <= 3; ++id) {
    ServerMod m;
    m.id = id;
    m.name = m.folder = fmt::format("@drill{}", id);
    m.downloadable = true;
    m.version = "3";
    mods.push_back(m);
  }
  return mods;
}

EngineOptions quick_options() {
  EngineOptions o;
  o.check_interval = std::chrono::milliseconds(20);
  o.idle_poll = std::chrono::milliseconds(10);
  o.download.retry_step = std::chrono::milliseconds(5);
  o.download.pause_poll = std::chrono::milliseconds(5);
  return o;
}

ApiClient client_for(const std::string& base, const std::string& token,
                     std::chrono::milliseconds stall = std::chrono::seconds(60)) {
  auto o = api_client_options();
  o.stall_limit = stall;
  return new_api_client(*net::HttpClient::create(o), base, token);
}

// Every regular file below `root` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = get_file(e.path());
  return out;
}

// The child's part: one sync, killed by the parent somewhere along the way.
TEST(SyncDrillChild, RunsOneSync) {
  const char* base = std::getenv("ORVEX_DRILL_BASE");
  if (!base) GTEST_SKIP() << "run by the drill only";
  ApiClient api = client_for(base, std::getenv("ORVEX_DRILL_TOKEN"));
  SyncControl control;
  SyncFolders folders{std::getenv("ORVEX_DRILL_MODS"), {}, false};
  bool verify = std::string(std::getenv("ORVEX_DRILL_VERIFY")) == "1";
  (void)run_sync(api, 1, plain_mods(), folders, verify, {StreamsChoice::Kind::fixed, 3}, control,
                 [](const SyncProgress&) {}, quick_options());
}

pid_t spawn_child(const std::string& base, const std::string& token, const fs::path& mods, bool verify) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("ORVEX_DRILL_BASE=" + base);
  env_text.push_back("ORVEX_DRILL_TOKEN=" + token);
  env_text.push_back("ORVEX_DRILL_MODS=" + mods.string());
  env_text.push_back(std::string("ORVEX_DRILL_VERIFY=") + (verify ? "1" : "0"));
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SyncDrillChild.RunsOneSync";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&quiet);
  return pid;
}

TEST(SyncDrill, KilledAtSeededPointsThenRunAgainCompletes) {
  FakePanel panel;
  FakeModFiles files(panel);
  auto all = drill_files();
  auto mods = serve(panel, files, all);
  files.set_total_throttle(100'000);  // the kills land long before the mods are complete
  SyncDir dir;
  fs::path mods_dir = dir / "mods";
  // Beside the mods folder: what a player keeps there, and the launcher's own files.
  put_file(dir / "sentinel/keep.txt", "keep");
  put_file(dir / "sentinel/deep/also.bin", std::string(1000, 'z'));
  put_file(dir / "settings.json", R"({"mods_dir":"mods"})");
  put_file(dir / "tokens.json", R"({"x":"y"})");
  // A folder of the first mod that every one of its manifest paths passes through is a link
  // to the sentinel: nothing may land there, whatever moment a run is killed at.
  fs::create_directories(dir / "mods/@drill1");
  fs::create_symlink(dir / "sentinel", dir / "mods/@drill1/addons");
  auto before = snapshot(dir / "sentinel");

  std::mt19937 seeded(20261214);
  std::uniform_int_distribution<int> delay_ms(0, 400);
  for (int point = 0; point < 20; ++point) {
    bool verify = point % 4 == 3;  // some kills land in hashing what is already there
    int delay = delay_ms(seeded);
    pid_t child = spawn_child(panel.base(), panel.token(), mods_dir, verify);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }

  files.set_total_throttle(0);
  SyncControl control;
  SyncFolders folders{mods_dir, {}, false};
  auto api = client_for(panel.base(), panel.token());
  auto result = run_sync(api, 1, mods, folders, false, {}, control, [](const SyncProgress&) {}, quick_options());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->phase, SyncPhase::failed);
  EXPECT_EQ(result->mods[0].phase, ModPhase::failed);
  EXPECT_TRUE(result->mods[0].error && result->mods[0].error->starts_with("the server sent an unsafe path: addons/"))
      << result->mods[0].error.value_or("");
  for (const DrillFile& f : all) {
    if (f.mod == 1) continue;
    EXPECT_EQ(sha256_hex(get_file(mods_dir / f.folder / f.path)), sha256_hex(f.bytes)) << f.folder << "/" << f.path;
    EXPECT_FALSE(fs::exists(mods_dir / f.folder / (f.path + ".part")));
  }
  EXPECT_EQ(result->mods[1].phase, ModPhase::done);
  EXPECT_EQ(result->mods[2].phase, ModPhase::done);
  EXPECT_EQ(snapshot(dir / "sentinel"), before);
  EXPECT_TRUE(fs::is_symlink(mods_dir / "@drill1/addons"));
  EXPECT_EQ(get_file(dir / "settings.json"), R"({"mods_dir":"mods"})");
  EXPECT_EQ(get_file(dir / "tokens.json"), R"({"x":"y"})");
}

// Each misbehaving panel ends the run (done, failed or unauthorized); none hangs.
TEST(SyncDrill, EveryPanelFaultEndsTheRun) {
  struct Case {
    const char* name;
    FileFaults faults;
    SyncPhase phase;
    bool unauthorized;
  };
  const std::vector<Case> cases = {
      {"drops every connection", {.close_after = 20'000}, SyncPhase::failed, false},
      {"stalls", {.stall_after = 5'000}, SyncPhase::failed, false},
      {"sends more than the manifest's size", {.trailing = "extra bytes"}, SyncPhase::done, false},
      {"always 416", {.always_416 = true}, SyncPhase::failed, false},
      {"500 on every try", {.fail_status = 500, .fail_times = 1000}, SyncPhase::failed, false},
      {"401", {.unauthorized_after = 0}, SyncPhase::failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePanel panel;
    FakeModFiles files(panel);
    auto all = drill_files();
    all.resize(4);  // one mod is enough
    auto mods = serve(panel, files, all, c.faults);
    SyncDir dir;
    SyncControl control;
    SyncFolders folders{dir / "mods", {}, false};
    constexpr std::chrono::milliseconds kStallLimit{300};
    auto api = client_for(panel.base(), panel.token(), kStallLimit);
    // At worst each file's four tries end at the stall limit, two files at a time. A fault the
    // run doesn't end is lifted soon after, so that the case fails within seconds instead of
    // hanging.
    testing::ReleaseAfter bound((all.size() + 1) / 2 * 4 * kStallLimit + testing::promptly(), [&] {
      for (const DrillFile& f : all) files.set_faults(f.mod, f.path, {});
      files.release_stalls();
    });
    auto result = run_sync(api, 1, mods, folders, false, {StreamsChoice::Kind::fixed, 2}, control,
                           [](const SyncProgress&) {}, quick_options());
    bound.dismiss();
    files.release_stalls();
    ASSERT_FALSE(bound.fired()) << "the run went on until the panel's fault was lifted";
    if (c.unauthorized) {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is_unauthorized());
      continue;
    }
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_EQ(result->phase, c.phase);
  }
}

}  // namespace
}  // namespace orvex
