// The servers, sessions, join-link and Getting started commands against the fake panel.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <fstream>
#include <thread>

#include "api/community_views.h"
#include "auth/memory_sign_in.h"
#include "logs/log.h"
#include "settings/settings_file.h"
#include "support/fake_panel.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakePanel;
using testing::RouteScript;

json server_json(int64_t id, std::string name, json mods = json::array()) {
  return {{"id", id},          {"name", std::move(name)}, {"host", "127.0.0.1"}, {"port", 2302},
          {"state", "running"}, {"mods", std::move(mods)}};
}
json mod_json(int64_t id) {
  return {{"id", id}, {"name", "Mod"}, {"folder", "@mod"}, {"downloadable", true}};
}

// A clock the test moves by hand.
struct ManualClock {
  std::atomic<int64_t> ms{1'000'000};
  ServerListCache::Clock fn() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); };
  }
};

class CommunityViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvex-views-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    testing::install_memory_sign_in(dir_);
    ASSERT_TRUE(save_sign_in(panel_.base(), panel_.token()));
    panel_.set_servers({{"community", "Panel Community"},
                        {"servers", {server_json(1, "Main", {mod_json(10)}), server_json(12, "Twelve")}}});
    use_settings_file(dir_ / "settings.json");
    // The log's staff request is the process's; an earlier test may have left one.
    if (auto left = staff_request()) log_reports().clear_staff_request_if(*left);
  }
  void TearDown() override {
    testing::forget_memory_sign_in();
    std::filesystem::remove_all(dir_);
  }

  // A fresh context whose settings are saved to `path`.
  void use_settings_file(std::filesystem::path path) {
    community_.reset();
    Settings s;
    s.base_url = panel_.base();
    settings_ = std::make_unique<SettingsStore>(std::move(path), s);
    community_ = std::make_unique<CommunityContext>(*settings_);
    // The stored sign-in stays, so a test can go on after the launcher forgot it.
    community_->delete_sign_in = [this](std::string_view) { ++cleared_; };
  }
  ApiClient api() { return *api_client_for_address(panel_.base(), panel_.token()); }
  std::optional<std::string> staff_request() { return log_reports().slots().staff_request; }

  FakePanel panel_;
  std::filesystem::path dir_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<CommunityContext> community_;
  CommunityServices services_;
  int cleared_ = 0;
};

// ---- the server list and its cache ----

TEST_F(CommunityViewsTest, CacheServesWithinItsAgeAndRefetchesAfter) {
  ManualClock clock;
  ServerListCache cache(clock.fn());
  auto client = api();
  ASSERT_TRUE(cache.get(client, 2s));
  clock.ms += 1000;
  ASSERT_TRUE(cache.get(client, 2s));
  EXPECT_EQ(panel_.requests_to("/servers").size(), 1u);
  clock.ms += 2000;  // 3 s after the fetch
  ASSERT_TRUE(cache.get(client, 2s));
  EXPECT_EQ(panel_.requests_to("/servers").size(), 2u);
  clock.ms += 5000;  // a longer age accepts the list the shorter one refreshed
  ASSERT_TRUE(cache.get(client, 10s));
  clock.ms -= 60000;  // a clock running backwards counts as no time passed
  ASSERT_TRUE(cache.get(client, 2s));
  EXPECT_EQ(panel_.requests_to("/servers").size(), 2u);
}

TEST_F(CommunityViewsTest, AnotherAddressAlwaysFetches) {
  FakePanel other;
  other.set_servers({{"community", "Other"}, {"servers", json::array()}});
  ManualClock clock;
  ServerListCache cache(clock.fn());
  auto first = cache.get(*api_client_for_address(panel_.base(), panel_.token()), 10s);
  auto second = cache.get(*api_client_for_address(other.base(), other.token()), 10s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->community, "Panel Community");
  EXPECT_EQ(second->community, "Other");
  EXPECT_EQ(other.requests_to("/servers").size(), 1u);
}

TEST_F(CommunityViewsTest, FailedFetchKeepsTheOlderList) {
  ManualClock clock;
  ServerListCache cache(clock.fn());
  auto client = api();
  ASSERT_TRUE(cache.get(client, 2s));
  panel_.script("GET", "/servers", {.status = 500, .body = R"({"error":"database down"})", .times = 1});
  clock.ms += 3000;
  auto failed = cache.get(client, 2s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "loading the server list failed: HTTP 500 database down");
  auto old = cache.get(client, 10s);
  ASSERT_TRUE(old) << old.error().full_text();
  EXPECT_EQ(old->servers.size(), 2u);
  EXPECT_EQ(panel_.requests_to("/servers").size(), 2u);
}

TEST_F(CommunityViewsTest, CallersAtTheSameTimeShareOneFetch) {
  ManualClock clock;
  ServerListCache cache(clock.fn());
  panel_.script("GET", "/servers", {.delay = 300ms});
  auto client = api();
  std::vector<std::future<Result<ServersResp>>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [&] { return cache.get(client, 2s); }));
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->servers.size(), 2u);
  }
  EXPECT_EQ(panel_.requests_to("/servers").size(), 1u);
}

TEST_F(CommunityViewsTest, FindServer) {
  ServerListCache cache;
  auto client = api();
  auto found = find_server(cache, client, 12);
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_EQ(found->name, "Twelve");
  // Added at the community just now, but the list is still fresh.
  panel_.set_servers({{"community", "C"}, {"servers", {server_json(13, "New")}}});
  auto missing = find_server(cache, client, 13);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "that server is no longer listed");
}

TEST_F(CommunityViewsTest, ErrorDetailsStopAt64KiB) {
  panel_.script("GET", "/servers", {.status = 502, .body = std::string(3 << 20, 'x'), .content_type = "text/html"});
  auto r = get_servers(api());
  ASSERT_FALSE(r);
  std::string prefix = "loading the server list failed: HTTP 502 ";
  EXPECT_EQ(r.error().full_text(), prefix + "the reply is larger than 64 KiB");
}

// ---- servers ----

TEST_F(CommunityViewsTest, ServersCommandRepliesWithoutPasswords) {
  json secret = server_json(3, "Locked");
  secret["password"] = "hunter2";
  secret["has_password"] = true;
  secret["teamspeak"] = {{"host", "ts.example"}, {"port", 9987}, {"password", "voice-secret"}};
  panel_.set_servers({{"community", "Panel Community"}, {"servers", {secret}}, {"logs_request", "please"}});
  auto view = servers_blocking(*community_);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(view->find("hunter2"), std::string::npos);
  EXPECT_EQ(view->find("voice-secret"), std::string::npos);
  EXPECT_EQ(view->find("please"), std::string::npos);
  EXPECT_NE(view->find(R"("password":null,"has_password":true)"), std::string::npos) << *view;
  EXPECT_NE(view->find(R"("password_shared":true)"), std::string::npos) << *view;
  // The kept list still has the password, for joining.
  auto kept = find_server(community_->server_list, api(), 3);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->password, "hunter2");
}

TEST_F(CommunityViewsTest, ServersCommandKeepsTheNameAndHandsOnTheLogRequest) {
  const auto file = dir_ / "settings.json";
  panel_.set_servers({{"community", ""}, {"servers", json::array()}, {"logs_request", "send them"}});
  ASSERT_TRUE(servers_blocking(*community_));
  EXPECT_EQ(staff_request(), "send them");
  ASSERT_TRUE(std::filesystem::exists(file));  // absent before: saved, even empty
  EXPECT_EQ(load_settings(file).community, "");
  std::filesystem::remove(file);
  log_reports().clear_staff_request_if("send them");

  ASSERT_TRUE(servers_blocking(*community_));  // from the cache, the same name
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(staff_request(), "send them");  // handed on at every call
  log_reports().clear_staff_request_if("send them");
  EXPECT_EQ(panel_.requests_to("/servers").size(), 1u);

  // A failed save of a new name still shows the list; the name stays in memory.
  std::ofstream(dir_ / "blocker") << "a file where a folder is expected";
  use_settings_file(dir_ / "blocker" / "settings.json");
  panel_.set_servers({{"community", "Renamed"}, {"servers", json::array()}});
  auto view = servers_blocking(*community_);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(settings_->snapshot().community, "Renamed");
  EXPECT_EQ(log_reports().slots().staff_request, std::nullopt);
}

TEST_F(CommunityViewsTest, ServersCommandFailures) {
  panel_.script("GET", "/servers", {.status = 401, .body = R"({"error":"nope"})", .times = 1});
  auto r = servers_blocking(*community_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandErrorKind::unauthorized);
  EXPECT_EQ(r.error().message, "your sign-in has expired or was revoked; sign in again");
  EXPECT_EQ(cleared_, 1);

  panel_.script("GET", "/servers", {.status = 200, .body = R"({"community":"C","servers":[]} trailing)", .times = 1});
  r = servers_blocking(*community_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandErrorKind::error);
  EXPECT_TRUE(r.error().message.starts_with("error decoding response body: ")) << r.error().message;
  EXPECT_EQ(cleared_, 1);

  delete_sign_in(panel_.base());
  community_->token_cache.set(std::nullopt);
  panel_.clear_requests();
  r = servers_blocking(*community_);
  EXPECT_TRUE(panel_.requests().empty());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "sign in first");
}

// ---- sessions ----

json session_json(int64_t id, json missions) {
  return {{"id", id}, {"starts_at", "2026-12-14T19:00:00+01:00"}, {"missions", std::move(missions)}};
}
json mission_json(std::string file) {
  return {{"filename", std::move(file)}, {"installed", true}, {"size", 10}, {"sha256", "ab"}, {"cached", true}};
}

// Knows a folder; a mission is cached when its name starts with "have".
struct RecordingMissions : MissionCacheService {
  std::optional<std::filesystem::path> mission_cache_dir(const Settings&) override { return "/cache"; }
  void mark_cached_missions(const std::optional<std::filesystem::path>& folder, std::vector<Session>& s) override {
    clear_cached_marks(s);
    if (!folder) return;
    for (auto& session : s)
      for (auto& m : session.missions) m.cached = m.filename->starts_with("have");
  }
  void start_prefetch(std::vector<Session> s) override { started.push_back(std::move(s)); }
  std::vector<std::vector<Session>> started;
};

TEST_F(CommunityViewsTest, SessionsMarksAndPrefetch) {
  panel_.set_sessions({{"timezone", "Europe/Berlin"},
                       {"sessions", {session_json(1, {mission_json("have.Altis.pbo"), mission_json("need.Altis.pbo")})}}});
  // Without a mission folder every mark is null, whatever the community sent.
  auto plain = sessions_blocking(*community_, services_);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->timezone, "Europe/Berlin");
  for (const auto& m : plain->sessions.at(0).missions) EXPECT_FALSE(m.cached);

  auto missions = std::make_shared<RecordingMissions>();
  services_.missions = missions;
  ASSERT_TRUE(settings_->change([](Settings& st) { st.prefetch_missions = false; }));
  ASSERT_TRUE(sessions_blocking(*community_, services_));
  EXPECT_TRUE(missions->started.empty());

  ASSERT_TRUE(settings_->change([](Settings& st) { st.prefetch_missions = true; }));
  auto marked = sessions_blocking(*community_, services_);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->sessions.at(0).missions.at(0).cached, true);
  EXPECT_EQ(marked->sessions.at(0).missions.at(1).cached, false);
  ASSERT_EQ(missions->started.size(), 1u);
  EXPECT_EQ(missions->started.at(0).at(0).missions.at(1).cached, false);

  panel_.set_sessions({{"sessions", {session_json(1, {mission_json("have.Altis.pbo")})}}});
  ASSERT_TRUE(sessions_blocking(*community_, services_));
  EXPECT_EQ(missions->started.size(), 1u);  // everything cached: no prefetch
}

TEST_F(CommunityViewsTest, SessionsAnswers) {
  panel_.set_json("GET", "/sessions", {{"error", "none today"}}, 404);
  auto none = sessions_blocking(*community_, services_);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(sessions_json(*none), R"({"timezone":"","sessions":[]})");

  panel_.set_sessions({{"sessions", {{{"id", 1}, {"missions", nullptr}, {"starts_at", "s"}}}}});
  auto bad = sessions_blocking(*community_, services_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("error decoding response body: ")) << bad.error().message;
  EXPECT_EQ(cleared_, 0);

  panel_.script("GET", "/sessions", {.status = 401, .times = 1});
  auto unauthorized = sessions_blocking(*community_, services_);
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error().kind, CommandErrorKind::unauthorized);
  EXPECT_EQ(cleared_, 1);
}

// ---- join links ----

TEST_F(CommunityViewsTest, ResolveJoinLink) {
  panel_.set_sessions({{"sessions",
                        {{{"id", 5}, {"remote_id", "op-5"}, {"title", "Evening Op"}, {"starts_at", "s"}, {"server_id", 1}},
                         {{"id", 6}, {"remote_id", "op-6"}, {"title", "Gone"}, {"starts_at", "s"}, {"server_id", 99}}}}});
  const std::string address = panel_.base();
  using Opt = std::optional<std::string>;
  struct Case {
    Opt session, server, community;
    std::string reply;  // the JoinTarget, or the error message
  };
  const std::vector<Case> cases = {
      {"op-5", "12", "127.0.0.1", R"({"server_id":1,"session_title":"Evening Op"})"},
      {"unknown", "12", std::nullopt, R"({"server_id":12,"session_title":null})"},
      {std::nullopt, "twelve", std::nullopt, R"({"server_id":12,"session_title":null})"},
      {"op-6", "Main", std::nullopt, R"({"server_id":1,"session_title":"Gone"})"},
      {std::nullopt, "Nowhere", std::nullopt,
       "The server that link joins isn't published to the launcher. Ask an admin to check it on Orvex."},
      {std::nullopt, "1", "bar.example",
       "That link is for bar.example, but this launcher is set up for " + address +
           ". Change community in Settings to use it."},
  };
  for (const auto& c : cases) {
    auto r = resolve_join_link_blocking(*community_, JoinLink{c.session, c.server, c.community});
    std::string got = r ? join_target_json(*r) : r.error().message;
    EXPECT_EQ(got, c.reply) << c.session.value_or("-") << "/" << c.server.value_or("-");
  }
}

TEST_F(CommunityViewsTest, ResolveJoinLinkRequests) {
  ASSERT_TRUE(resolve_join_link_blocking(*community_, JoinLink{std::nullopt, "1", std::nullopt}));
  EXPECT_TRUE(panel_.requests_to("/sessions").empty());

  panel_.script("GET", "/sessions", {.status = 401});
  auto r = resolve_join_link_blocking(*community_, JoinLink{"op-1", "12", std::nullopt});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->server_id, 12);
  EXPECT_EQ(cleared_, 0);  // today's sessions don't sign anyone out here

  community_->server_list.clear();
  panel_.script("GET", "/servers", {.status = 401});
  r = resolve_join_link_blocking(*community_, JoinLink{std::nullopt, "1", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandErrorKind::unauthorized);
  EXPECT_EQ(cleared_, 1);

  ASSERT_TRUE(settings_->change([](Settings& st) { st.base_url.reset(); }));
  r = resolve_join_link_blocking(*community_, JoinLink{std::nullopt, "1", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandErrorKind::setup);
}

// ---- getting started ----

TEST_F(CommunityViewsTest, GettingStartedAsksWithOneRequest) {
  panel_.set_getting_started({{"checklist", {{"b", 1}, {"a", 2}}}, {"training_server_id", 12}});
  auto r = getting_started_blocking(*community_, services_, std::nullopt, false);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(getting_started_json(*r), R"({"checklist":{"a":2,"b":1},"training_server_id":12})");
  EXPECT_EQ(panel_.requests().size(), 1u);
  EXPECT_EQ(panel_.requests().at(0).method, "GET");
}

TEST_F(CommunityViewsTest, GettingStartedReportsForTheChosenServer) {
  panel_.set_servers({{"community", "C"},
                      {"servers", {server_json(1, "Empty"), server_json(2, "Also empty"), server_json(3, "Modded", {mod_json(1)})}}});
  std::vector<std::optional<int64_t>> examined;
  services_.checklist_checks = [&](const ApiClient&, const Settings&, const Server* s) -> Result<ChecklistChecks> {
    examined.push_back(s ? std::optional(s->id) : std::nullopt);
    return ChecklistChecks{.arma = true, .mods = s != nullptr, .teamspeak = false, .radio_plugin = s != nullptr};
  };
  struct Case {
    std::optional<int64_t> server_id;
    std::optional<int64_t> examined;
    std::string posted;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 3, R"({"arma":true,"mods":true,"radio_plugin":true,"teamspeak":false})"},
      {2, 2, R"({"arma":true,"mods":true,"radio_plugin":true,"teamspeak":false})"},
      {77, std::nullopt, R"({"arma":true,"mods":false,"radio_plugin":false,"teamspeak":false})"},
  };
  for (const auto& c : cases) {
    examined.clear();
    auto r = getting_started_blocking(*community_, services_, c.server_id, true);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(examined, std::vector<std::optional<int64_t>>{c.examined});
    EXPECT_EQ(panel_.posted_checks().dump(), c.posted);
    auto posts = panel_.requests_to("/me/getting-started");
    EXPECT_EQ(posts.back().method, "POST");
    EXPECT_EQ(posts.back().header("Content-Type"), "application/json");
    EXPECT_EQ(posts.back().body, R"({"checks":)" + c.posted + "}");
  }
  // One list fetch served all three reports.
  EXPECT_EQ(panel_.requests_to("/servers").size(), 1u);

  panel_.set_servers({{"community", "C"}, {"servers", {server_json(1, "Empty")}}});
  community_->server_list.clear();
  examined.clear();
  ASSERT_TRUE(getting_started_blocking(*community_, services_, std::nullopt, true));
  EXPECT_EQ(examined, std::vector<std::optional<int64_t>>{std::nullopt});
}

TEST_F(CommunityViewsTest, GettingStartedAnswers) {
  for (std::string method : {"GET", "POST"}) {
    panel_.set_json(method, "/me/getting-started", {{"error", "off"}}, 404);
    auto r = getting_started_blocking(*community_, services_, std::nullopt, method == "POST");
    ASSERT_TRUE(r) << method << ": " << r.error().message;
    EXPECT_EQ(getting_started_json(*r), R"({"checklist":null,"training_server_id":null})");
  }
  panel_.clear_requests();
  services_.checklist_checks = [](const ApiClient&, const Settings&, const Server*) -> Result<ChecklistChecks> {
    return fail(Error::unauthorized());
  };
  auto r = getting_started_blocking(*community_, services_, std::nullopt, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandErrorKind::unauthorized);
  EXPECT_EQ(cleared_, 1);
  EXPECT_TRUE(panel_.requests_to("/me/getting-started").empty());  // nothing posted

  services_.checklist_checks = no_checklist_checks;
  panel_.script("POST", "/me/getting-started", {.status = 401});
  r = getting_started_blocking(*community_, services_, std::nullopt, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandErrorKind::unauthorized);
  EXPECT_EQ(cleared_, 2);
}

}  // namespace
}  // namespace orvex
