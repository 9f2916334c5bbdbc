// The sessions command's marks and the prefetch pass against the fake HTTPS panel, with a
// fake Steam home and Proton prefix.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "api/community.h"
#include "api/community_views.h"
#include "auth/memory_sign_in.h"
#include "base/files.h"
#include "logs/log.h"
#include "missioncache/mission_cache.h"
#include "missioncache/prefetch.h"
#include "net/http_client.h"
#include "support/bounded.h"
#include "support/fake_panel.h"
#include "support/fake_panel_missions.h"
#include "support/fake_steam.h"
#include "support/recording_ui.h"
#include "support/scratch_dir.h"

namespace orvex::missions {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakePanel;
using testing::FakePanelOptions;
using testing::generated_mission;
using testing::generated_mission_bytes;
using testing::mission_record;
using testing::RecordingUi;
using testing::ScratchDir;
using testing::session_record;

auto generous() { return testing::stretched(60s); }

template <class F>
bool wait_until(F done) {
  auto until = std::chrono::steady_clock::now() + generous();
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The launcher's log, written once per process into a folder of its own, removed at exit (kept
// alive till then, since a detached pass may still log).
std::filesystem::path log_file() {
  static const std::filesystem::path* folder = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-missions-log-XXXXXX").string();
    auto* made = new std::filesystem::path(::mkdtemp(tmpl.data()));
    start_logging(*made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*folder, ec);
    });
    return made;
  }();
  return *folder / "logs" / "launcher.log";
}

std::string log_text() {
  std::ifstream in(log_file());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a pass refers to; a detached pass keeps it alive.
struct World {
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<CommunityContext> community;
  std::atomic<bool> prefetching{false};
  Host host;
  RecordingUi ui;
};

class PrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)log_file();
    steam_ = testing::build_fake_steam(dir_ / "steam", testing::standard_fake_steam());
    world_ = std::make_shared<World>();
    world_->host.home = steam_.home;
    world_->host.env = Environment({"HOME=" + steam_.home.string(), "LANG=C.UTF-8"});
    world_->host.nixos_marker = dir_ / "NIXOS";
    world_->host.nix_system_bin = dir_ / "system-bin";
    world_->host.nix_per_user_profiles = dir_ / "per-user";
    arma_local_ = *steam_.prefix_user / "AppData" / "Local" / "Arma 3";
    std::filesystem::create_directories(arma_local_);
    cache_ = arma_local_ / "MPMissionsCache";

    Settings s;
    s.base_url = panel_.base();
    s.arma_exe = steam_.arma_exe;
    s.prefetch_missions = true;
    world_->settings = std::make_unique<SettingsStore>(dir_ / "settings.json", s);
    world_->community = std::make_unique<CommunityContext>(*world_->settings);
    auto options = api_client_options();
    options.extra_ca_pem = panel_.ca_pem();
    auto http = net::HttpClient::create(options);
    ASSERT_TRUE(http);
    world_->community->http_client.set_if_empty(std::move(*http));
    world_->community->delete_sign_in = [](std::string_view) {};
    testing::install_memory_sign_in(dir_.path());
    ASSERT_TRUE(save_sign_in(panel_.base(), panel_.token()));
  }
  void TearDown() override {
    // A detached pass still holding the world ends before the folders go.
    std::weak_ptr<World> left = world_;
    world_.reset();
    EXPECT_TRUE(wait_until([&] { return left.expired(); }));
  }

  PrefetchContext context() {
    World* w = world_.get();
    return PrefetchContext{*w->settings, w->prefetching, w->host,
                           [w] { return api_for_community(*w->community); }, &w->ui};
  }
  CommunityServices services() {
    CommunityServices s;
    s.missions = std::make_shared<MissionCache>(context(), std::weak_ptr<const void>(world_));
    return s;
  }
  // Serves the generated file of `served` bytes for a session.
  void serve(int64_t session, const std::string& name, uint64_t served) {
    panel_.set_generated_mission(session, name, generated_mission(name, served));
  }
  std::vector<Session> todays_sessions() {
    auto api = api_for_community(*world_->community);
    EXPECT_TRUE(api);
    auto got = get_sessions(*api);
    EXPECT_TRUE(got) << got.error().full_text();
    return got ? got->sessions : std::vector<Session>{};
  }
  std::set<std::string> cache_files() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(cache_, ec)) out.insert(e.path().filename().string());
    return out;
  }
  static std::vector<std::optional<bool>> marks(const SessionsResp& r) {
    std::vector<std::optional<bool>> out;
    for (const auto& s : r.sessions)
      for (const auto& m : s.missions) out.push_back(m.cached);
    return out;
  }

  FakePanel panel_{FakePanelOptions{.https = true}};
  ScratchDir dir_;
  testing::FakeSteam steam_;
  std::shared_ptr<World> world_;
  std::filesystem::path arma_local_;
  std::filesystem::path cache_;
};

TEST_F(PrefetchTest, SessionsMarksAndAPassFetchesTheMissingOnes) {
  const uint64_t huge = kPrefetchSizeLimit + 1;
  serve(11, "alpha.Altis.pbo", 150'000);
  serve(12, "bravo one.Tanoa.pbo", 65'536);
  serve(11, "kept.pbo", 1'000);
  std::filesystem::create_directories(cache_);
  testing::put_file(cache_ / "kept.pbo", generated_mission_bytes("kept.pbo", 1'000));
  json huge_record = mission_record("huge.pbo", 0);
  huge_record["size"] = huge;
  panel_.set_sessions({{"timezone", "UTC"},
                       {"sessions",
                        {session_record(11, {mission_record("alpha.Altis.pbo", 150'000), mission_record("kept.pbo", 1'000),
                                             huge_record}),
                         session_record(12, {mission_record("bravo one.Tanoa.pbo", 65'536)})}}});
  auto svc = services();

  auto first = sessions_blocking(*world_->community, svc);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(marks(*first), (std::vector<std::optional<bool>>{false, true, false, false}));
  ASSERT_TRUE(world_->ui.wait_for_events(1));
  EXPECT_EQ(world_->ui.events(), (std::vector<std::pair<std::string, std::string>>{
                                     {"missions-cached", R"(["alpha.Altis.pbo","bravo one.Tanoa.pbo"])"}}));
  ASSERT_TRUE(wait_until([&] { return !world_->prefetching.load(); }));
  EXPECT_EQ(cache_files(), (std::set<std::string>{"alpha.Altis.pbo", "bravo one.Tanoa.pbo", "kept.pbo"}));
  EXPECT_EQ(read_file(cache_ / "bravo one.Tanoa.pbo").value_or(""), generated_mission_bytes("bravo one.Tanoa.pbo", 65'536));
  EXPECT_EQ(panel_.requests_to("/sessions/12/missions/bravo%20one.Tanoa.pbo").size(), 1u);
  EXPECT_TRUE(panel_.requests_to("/sessions/11/missions/huge.pbo").empty());
  EXPECT_TRUE(panel_.requests_to("/sessions/11/missions/kept.pbo").empty());

  // The next reply finds them; only the file too large to fetch ahead is still missing.
  auto second = sessions_blocking(*world_->community, svc);
  ASSERT_TRUE(second);
  EXPECT_EQ(marks(*second), (std::vector<std::optional<bool>>{true, true, false, true}));
}

TEST_F(PrefetchTest, FailedDownloadsLeaveNothingAndThePassGoesOn) {
  // Names tell the cases apart; each is served by session 5.
  json wrong_digest = mission_record("wrong_digest.pbo", 4'000);
  wrong_digest["sha256"] = std::string(64, 'e');
  serve(5, "wrong_digest.pbo", 4'000);
  serve(5, "one_more.pbo", 70'001);   // listed as 70,000
  serve(5, "one_short.pbo", 69'999);  // listed as 70,000
  serve(5, "good.pbo", 3'000);
  json one_more = mission_record("one_more.pbo", 70'000);
  json one_short = mission_record("one_short.pbo", 70'000);
  one_more["sha256"] = testing::generated_mission_sha256("one_more.pbo", 70'001);
  one_short["sha256"] = testing::generated_mission_sha256("one_short.pbo", 69'999);
  // At the size limit a file is still fetched ahead (it ends short here); one byte more is not.
  serve(5, "at_limit.pbo", 1'000);
  json at_limit = mission_record("at_limit.pbo", 1'000);
  at_limit["size"] = kPrefetchSizeLimit;
  json over_limit = mission_record("over_limit.pbo", 1'000);
  over_limit["size"] = kPrefetchSizeLimit + 1;
  panel_.set_sessions({{"sessions",
                        {session_record(5, {wrong_digest, one_more, mission_record("not_served.pbo", 10), one_short,
                                            at_limit, over_limit, mission_record("good.pbo", 3'000)})}}});

  EXPECT_EQ(prefetch_session_missions(context(), todays_sessions()), PrefetchPass::done);
  EXPECT_EQ(cache_files(), (std::set<std::string>{"good.pbo"}));
  EXPECT_EQ(world_->ui.events(),
            (std::vector<std::pair<std::string, std::string>>{{"missions-cached", R"(["good.pbo"])"}}));
  EXPECT_EQ(panel_.requests_to("/sessions/5/missions/at_limit.pbo").size(), 1u);
  EXPECT_TRUE(panel_.requests_to("/sessions/5/missions/over_limit.pbo").empty());
  const std::string log = log_text();
  for (const char* line : {
           "couldn't fetch the mission wrong_digest.pbo ahead: saving wrong_digest.pbo: the download doesn't "
           "match the server's file",
           "couldn't fetch the mission one_more.pbo ahead: saving one_more.pbo: the server sent more than the "
           "70000 bytes it listed",
           "couldn't fetch the mission not_served.pbo ahead: the mission not_served.pbo isn't available",
           "couldn't fetch the mission one_short.pbo ahead: saving one_short.pbo: the download doesn't match "
           "the server's file",
           "couldn't fetch the mission at_limit.pbo ahead: saving at_limit.pbo: the download doesn't match the "
           "server's file",
       })
  {
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    size_t start = log.rfind('\n', at);
    EXPECT_NE(log.substr(start == std::string::npos ? 0 : start, at - start).find(" WARN "), std::string::npos);
  }
}

TEST_F(PrefetchTest, ASecondPassWhileOneRunsReturnsAtOnce) {
  // Stored bytes, so that the route's stall applies.
  panel_.set_mission(3, "slow.pbo", generated_mission_bytes("slow.pbo", 200'000));
  panel_.set_sessions({{"sessions", {session_record(3, {mission_record("slow.pbo", 200'000)})}}});
  panel_.script("GET", "/sessions/3/missions/slow.pbo", {.stall_after = 1'000});
  auto sessions = todays_sessions();
  auto ctx = context();
  std::atomic<PrefetchPass> first_result{PrefetchPass::setting_off};
  std::thread first([&] { first_result = prefetch_session_missions(ctx, sessions); });
  if (wait_until([&] { return !panel_.requests_to("/sessions/3/missions/slow.pbo").empty(); })) {
    // A second pass that waits on the first is freed by the panel, so that it fails within
    // seconds instead of hanging.
    testing::ReleaseAfter bound(testing::promptly(), [&] {
      panel_.clear_scripts();
      panel_.release_stalls();
    });
    EXPECT_EQ(prefetch_session_missions(ctx, sessions), PrefetchPass::already_running);
    bound.dismiss();
    EXPECT_FALSE(bound.fired()) << "the second pass waited on the first";
    EXPECT_EQ(panel_.requests_to("/sessions/3/missions/slow.pbo").size(), 1u);
    EXPECT_TRUE(world_->prefetching.load());
    EXPECT_FALSE(std::filesystem::exists(cache_ / "slow.pbo"));
  } else {
    ADD_FAILURE() << "the first pass never asked for the mission";
  }
  panel_.release_stalls();
  first.join();
  EXPECT_EQ(first_result.load(), PrefetchPass::done);
  EXPECT_FALSE(world_->prefetching.load());
  EXPECT_EQ(cache_files(), (std::set<std::string>{"slow.pbo"}));
  // With everything cached a pass downloads nothing and says nothing.
  EXPECT_EQ(prefetch_session_missions(ctx, sessions), PrefetchPass::done);
  EXPECT_EQ(world_->ui.events().size(), 1u);
  EXPECT_EQ(panel_.requests_to("/sessions/3/missions/slow.pbo").size(), 1u);
}

TEST_F(PrefetchTest, WithoutTheSettingOrArmasFolderNothingIsMarkedOrFetched) {
  serve(8, "m.pbo", 500);
  panel_.set_sessions({{"sessions", {session_record(8, {mission_record("m.pbo", 500)})}}});
  auto svc = services();

  ASSERT_TRUE(world_->settings->change([](Settings& s) { s.prefetch_missions = false; }));
  auto off = sessions_blocking(*world_->community, svc);
  ASSERT_TRUE(off);
  EXPECT_EQ(marks(*off), (std::vector<std::optional<bool>>{std::nullopt}));
  EXPECT_EQ(prefetch_session_missions(context(), off->sessions), PrefetchPass::setting_off);

  ASSERT_TRUE(world_->settings->change([](Settings& s) { s.prefetch_missions = true; }));
  std::filesystem::remove_all(arma_local_);
  auto no_folder = sessions_blocking(*world_->community, svc);
  ASSERT_TRUE(no_folder);
  EXPECT_EQ(marks(*no_folder), (std::vector<std::optional<bool>>{std::nullopt}));
  EXPECT_EQ(prefetch_session_missions(context(), no_folder->sessions), PrefetchPass::no_cache_folder);
  EXPECT_FALSE(world_->prefetching.load());

  EXPECT_TRUE(panel_.requests_to("/sessions/8/missions/m.pbo").empty());
  EXPECT_FALSE(std::filesystem::exists(arma_local_));
}

}  // namespace
}  // namespace orvex::missions
