// The sample panel program read through the launcher's own community client.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "api/getting_started.h"
#include "api/join_target.h"
#include "api/servers.h"
#include "api/sessions.h"
#include "support/sample_community.h"
#include "teamspeak/identity_link.h"
#include "teamspeak/radio_service.h"

extern char** environ;

namespace orvex {
namespace {

std::string g_program;

// The program on a port of its own; ends it when the test does.
class PanelProgram {
 public:
  explicit PanelProgram(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    args.insert(args.begin(), g_program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, g_program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("couldn't start " + g_program);
    FILE* out = fdopen(fds[0], "r");
    char line[256] = {};
    if (!fgets(line, sizeof line, out)) {
      fclose(out);
      throw std::runtime_error("the panel printed no address");
    }
    fclose(out);
    address_ = line;
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~PanelProgram() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

TEST(SamplePanel, ServersSessionsAndChecklistReadByTheLauncher) {
  PanelProgram panel({});
  auto api = api_client_for_address(panel.address(), "test-token");
  ASSERT_TRUE(api) << api.error().full_text();

  auto servers = get_servers(*api);
  ASSERT_TRUE(servers) << servers.error().full_text();
  EXPECT_EQ(servers->community, testing::kSampleCommunityName);
  bool password = false, battleye = false, dlcs = false, teamspeak = false;
  for (const Server& s : servers->servers) {
    password = password || (s.has_password && s.password && !s.password->empty());
    battleye = battleye || s.battleye;
    dlcs = dlcs || !s.creator_dlcs.empty();
    teamspeak = teamspeak || s.teamspeak.has_value();
  }
  EXPECT_TRUE(password && battleye && dlcs && teamspeak);

  auto sessions = get_sessions(*api);
  ASSERT_TRUE(sessions) << sessions.error().full_text();
  ASSERT_FALSE(sessions->sessions.empty());
  EXPECT_FALSE(sessions->timezone.empty());
  JoinLink link{std::string(testing::kSampleSessionRemoteId), std::nullopt, std::nullopt};
  auto target = match_join_link_server(link, sessions->sessions, servers->servers);
  EXPECT_EQ(target, testing::kSampleSessionServerId);

  // Every mission listed as installed is served as listed, so the launcher can fetch it ahead.
  size_t installed = 0;
  for (const Session& s : sessions->sessions) {
    for (const SessionMission& m : s.missions) {
      if (m.installed != true) continue;
      ++installed;
      auto reply = get_session_mission(*api, s.id, m.filename.value_or(""));
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status(), 200) << *m.filename;
      auto bytes = reply->read_all(8 << 20);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->size(), m.size.value_or(0)) << *m.filename;
      EXPECT_EQ(sha256_hex(*bytes), m.sha256.value_or("")) << *m.filename;
    }
  }
  EXPECT_GE(installed, 2u);

  auto checklist = fetch_getting_started(*api, std::nullopt);
  ASSERT_TRUE(checklist) << checklist.error().full_text();
  EXPECT_TRUE(checklist->checklist);
  EXPECT_EQ(checklist->training_server_id, 2);
  EXPECT_TRUE(fetch_getting_started(*api, ChecklistChecks{.arma = true}));

  // Every file of a mod is what its manifest says, also read from an offset on.
  const ServerMod& mod = servers->servers.at(0).mods.at(0);
  auto manifest_reply = send_request(*api, endpoints::mod_manifest,
                                     {"/mods/" + std::to_string(mod.id) + "/manifest", std::nullopt, 0});
  ASSERT_TRUE(manifest_reply);
  auto manifest = nlohmann::json::parse(*manifest_reply->read_all());
  for (const auto& f : manifest["files"]) {
    auto reply = get_mod_file(*api, mod.id, f["path"].get<std::string>(), 0);
    ASSERT_TRUE(reply);
    auto bytes = reply->read_all();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), f["size"].get<uint64_t>());
    EXPECT_EQ(sha256_hex(*bytes), f["sha256"].get<std::string>()) << f["path"];
    auto rest = get_mod_file(*api, mod.id, f["path"].get<std::string>(), 100);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->status(), 206);
    EXPECT_EQ(*rest->read_all(), bytes->substr(100));
  }
}

// Seconds since the epoch of a session time such as "2026-12-14T19:00:00+01:00".
std::time_t instant(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S%z", &tm);
  if (!end || *end != '\0') throw std::runtime_error("not a session time: " + text);
  long offset = tm.tm_gmtoff;
  return timegm(&tm) - offset;
}

// The checklist the page gets from the `getting_started` command.
nlohmann::json page_checklist(const Result<GettingStarted>& record) {
  if (!record) throw std::runtime_error(record.error().full_text());
  return nlohmann::json::parse(getting_started_json(*record));
}

bool item_done(const nlohmann::json& reply, const std::string& key) {
  for (const auto& item : reply["checklist"]["items"])
    if (item["key"] == key) return item["done"].get<bool>();
  throw std::runtime_error("no checklist item " + key);
}

TEST(SamplePanel, ChecklistIsARecruitsThatTicksTheReportedFacts) {
  PanelProgram panel({});
  auto api = api_client_for_address(panel.address(), "test-token");
  ASSERT_TRUE(api) << api.error().full_text();

  // What the page reads: a recruit who hasn't graduated, with items that have a key, a label
  // and a state, some of them done.
  nlohmann::json reply = page_checklist(fetch_getting_started(*api, std::nullopt));
  const nlohmann::json& checklist = reply["checklist"];
  EXPECT_EQ(checklist["recruit"], true);
  EXPECT_EQ(checklist["graduated"], false);
  EXPECT_TRUE(checklist["start_here_url"].is_string());
  EXPECT_EQ(checklist["sessions"], (nlohmann::json{{"attended", 1}, {"needed", 3}}));
  ASSERT_TRUE(checklist["items"].is_array());
  size_t done = 0;
  for (const auto& item : checklist["items"]) {
    EXPECT_TRUE(item["key"].is_string() && item["label"].is_string() && item["done"].is_boolean()) << item;
    done += item["done"] == true;
  }
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, checklist["items"].size());
  EXPECT_EQ(reply["training_server_id"], 2);
  for (const char* key : {"arma", "mods", "teamspeak", "radio_plugin", "walkthrough", "sessions"})
    EXPECT_FALSE(item_done(reply, key)) << key;

  // A reported fact ticks its item, and a later report without it doesn't untick it.
  reply = page_checklist(fetch_getting_started(*api, ChecklistChecks{.arma = true, .teamspeak = false}));
  EXPECT_TRUE(item_done(reply, "arma"));
  EXPECT_FALSE(item_done(reply, "teamspeak"));
  reply = page_checklist(fetch_getting_started(*api, ChecklistChecks{.mods = true}));
  EXPECT_TRUE(item_done(reply, "arma"));
  EXPECT_TRUE(item_done(reply, "mods"));
  EXPECT_TRUE(item_done(page_checklist(fetch_getting_started(*api, std::nullopt)), "mods"));
}

// A session page whose path ends in /sessions/{number}, the form that has a tracker.
bool tracked(const std::optional<std::string>& url) {
  if (!url || !url->starts_with("https://")) return false;
  std::string_view path(*url);
  path.remove_prefix(std::min(path.size(), path.find('/', 8)));
  if (path.ends_with('/')) path.remove_suffix(1);
  constexpr std::string_view kSessions = "/sessions/";
  size_t at = path.rfind(kSessions);
  if (at == std::string_view::npos) return false;
  std::string_view id = path.substr(at + kSessions.size());
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

TEST(SamplePanel, TodaysOperationHasATrackerAndTheEveningHasItOnNow) {
  {
    PanelProgram panel({});
    auto api = api_client_for_address(panel.address(), "test-token");
    auto sessions = get_sessions(*api);
    ASSERT_TRUE(sessions) << sessions.error().full_text();
    bool any = false;
    for (const Session& s : sessions->sessions) any = any || tracked(s.url);
    EXPECT_TRUE(any);
    // The sample community has no radio transcripts.
    auto radio = radio::get_radio_transcripts(*api);
    ASSERT_TRUE(radio) << radio.error().full_text();
    EXPECT_FALSE(radio->has_value());
  }
  PanelProgram panel({"--scenario", "evening"});
  auto api = api_client_for_address(panel.address(), "test-token");
  auto sessions = get_sessions(*api);
  ASSERT_TRUE(sessions) << sessions.error().full_text();
  const std::time_t now = std::time(nullptr);
  const Session* on_now = nullptr;
  for (const Session& s : sessions->sessions) {
    if (!tracked(s.url)) continue;
    std::time_t until = instant(s.shown_until.value_or(s.ends_at.value_or("")));
    if (instant(s.starts_at) <= now && now < until) on_now = &s;
  }
  ASSERT_NE(on_now, nullptr);
  EXPECT_EQ(on_now->remote_id, testing::kSampleSessionRemoteId);
  EXPECT_EQ(on_now->url, testing::kSampleSessionUrl);
  // Its servers are the sample's.
  auto servers = get_servers(*api);
  ASSERT_TRUE(servers) << servers.error().full_text();
  EXPECT_EQ(servers->servers.size(), 6u);

  // Radio transcripts are on, the player's Steam account is confirmed and the player hasn't
  // answered yet, so the launcher asks.
  auto radio = radio::get_radio_transcripts(*api);
  ASSERT_TRUE(radio) << radio.error().full_text();
  ASSERT_TRUE(radio->has_value());
  EXPECT_TRUE((*radio)->enabled);
  EXPECT_TRUE((*radio)->verified);
  EXPECT_FALSE((*radio)->in_game);
  ASSERT_TRUE(radio::put_radio_consent(*api, false));
  EXPECT_FALSE((*radio::get_radio_transcripts(*api))->consent);
}

// An instant in local time, written by strftime's `format` (short results only).
std::string local_text(std::time_t at, const char* format) {
  std::tm tm{};
  localtime_r(&at, &tm);
  char text[16];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// The local date of an instant, as "2026-06-14".
std::string local_day(std::time_t at) { return local_text(at, "%Y-%m-%d"); }

// The local day's name of an instant, as "Monday".
std::string local_weekday(std::time_t at) { return local_text(at, "%A"); }

// What the launcher shows of an evening beside the machine's clock: every session is today's,
// none reads as on after it ended, the operation is on now, named after today, and, but in the
// day's last hour, another starts later.
void expect_evening_at(const std::vector<Session>& sessions, std::time_t now) {
  ASSERT_EQ(sessions.size(), 2u);
  bool later = false;
  for (const Session& s : sessions) {
    std::time_t starts = instant(s.starts_at);
    std::time_t ends = instant(s.ends_at.value_or(""));
    EXPECT_EQ(local_day(starts), local_day(now)) << s.starts_at;
    EXPECT_LT(starts, ends) << s.starts_at;
    if (starts <= now) {
      EXPECT_LT(now, ends) << s.starts_at << " has ended but reads as on";
    }
    if (s.remote_id == testing::kSampleSessionRemoteId) {
      EXPECT_LE(starts, now) << s.starts_at;
      EXPECT_EQ(s.title, local_weekday(now) + " Operation");
    }
    later = later || starts > now;
  }
  if (local_day(now + 3600) == local_day(now)) {
    EXPECT_TRUE(later);
  }
}

TEST(SamplePanel, TheEveningsSessionsAgreeWithTheClock) {
  PanelProgram program({"--scenario", "evening"});
  auto sessions = get_sessions(*api_client_for_address(program.address(), "test-token"));
  ASSERT_TRUE(sessions) << sessions.error().full_text();
  expect_evening_at(sessions->sessions, std::time(nullptr));
}

// A moment on the local clock of the test's zone.
std::time_t local_moment(const char* text) {
  std::tm tm{};
  if (!strptime(text, "%Y-%m-%d %H:%M", &tm)) throw std::runtime_error(text);
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(SamplePanel, TheEveningsSessionsAgreeWithTheClockAtAnyHour) {
  const char* old_zone = std::getenv("TZ");
  std::string kept = old_zone ? old_zone : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Around midnight, at breakfast, in the evening, and on the days the clocks change.
  for (const char* clock : {"2026-06-14 00:10", "2026-06-14 08:30", "2026-06-14 17:05", "2026-06-14 22:30",
                            "2026-06-14 23:40", "2026-03-29 01:30", "2026-03-29 03:10", "2026-10-25 02:30",
                            "2026-10-25 23:59"}) {
    SCOPED_TRACE(clock);
    std::time_t now = local_moment(clock);
    testing::FakePanel panel;
    testing::fill_sample_community(panel, testing::Scenario::evening, now);
    auto sessions = get_sessions(*api_client_for_address(panel.base(), "test-token"));
    ASSERT_TRUE(sessions) << sessions.error().full_text();
    expect_evening_at(sessions->sessions, now);
  }
  if (old_zone) setenv("TZ", kept.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// The panel's clock in a zone for the length of a test.
class PanelZone {
 public:
  explicit PanelZone(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old) kept_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~PanelZone() {
    if (kept_) setenv("TZ", kept_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> kept_;
};

TEST(SamplePanel, TheOperationIsNamedAfterTheDayItIsOn) {
  struct Clock {
    const char* zone;
    const char* at;
    const char* day;
  };
  // Every day of a week, at the day's first and last hours among others, where the day differs
  // from UTC's, and on days the clocks change.
  const Clock clocks[] = {{"Europe/Berlin", "2026-06-15 00:10", "Monday"},
                          {"America/Los_Angeles", "2026-06-16 08:30", "Tuesday"},
                          {"Pacific/Auckland", "2026-06-17 19:00", "Wednesday"},
                          {"UTC", "2026-06-18 23:40", "Thursday"},
                          {"Europe/Berlin", "2026-06-19 12:00", "Friday"},
                          {"America/Los_Angeles", "2026-06-20 23:59", "Saturday"},
                          {"Pacific/Auckland", "2026-06-21 00:05", "Sunday"},
                          {"Europe/Berlin", "2026-10-25 02:30", "Sunday"},
                          {"America/Los_Angeles", "2026-03-08 03:10", "Sunday"},
                          {"Pacific/Auckland", "2026-04-05 02:30", "Sunday"}};
  for (const Clock& clock : clocks) {
    PanelZone in_zone(clock.zone);
    for (auto scenario : {testing::Scenario::evening, testing::Scenario::sample}) {
      SCOPED_TRACE(std::string(clock.zone) + " " + clock.at +
                   (scenario == testing::Scenario::evening ? " evening" : " sample"));
      std::time_t now = local_moment(clock.at);
      testing::FakePanel panel;
      testing::fill_sample_community(panel, scenario, now);
      auto sessions = get_sessions(*api_client_for_address(panel.base(), "test-token"));
      ASSERT_TRUE(sessions) << sessions.error().full_text();
      auto operation = std::find_if(sessions->sessions.begin(), sessions->sessions.end(),
                                    [](const Session& s) { return s.remote_id == testing::kSampleSessionRemoteId; });
      ASSERT_NE(operation, sessions->sessions.end());
      EXPECT_EQ(operation->title, std::string(clock.day) + " Operation");
      EXPECT_EQ(operation->starts_at.substr(0, 10), std::string(clock.at).substr(0, 10));
    }
  }
}

TEST(SamplePanel, TeamSpeakIdentityLinksWithAnyCodeUntilUnlinked) {
  PanelProgram panel({});
  auto api = api_client_for_address(panel.address(), "test-token");
  ASSERT_TRUE(api) << api.error().full_text();
  auto status = teamspeak::get_teamspeak_link(*api);
  ASSERT_TRUE(status) << status.error().full_text();
  EXPECT_TRUE(status->available);
  EXPECT_FALSE(status->link);

  // The player is online under the sample player's name.
  auto online = teamspeak::get_teamspeak_online(*api);
  ASSERT_TRUE(online) << online.error().full_text();
  const teamspeak::TsOnlineClient* me = nullptr;
  for (const auto& c : *online)
    if (c.nickname == "Test Pilot") me = &c;
  ASSERT_NE(me, nullptr);
  ASSERT_TRUE(teamspeak::request_teamspeak_link(*api, me->clid));
  auto linked = teamspeak::confirm_teamspeak_link(*api, "482916");
  ASSERT_TRUE(linked) << linked.error().full_text();
  ASSERT_TRUE(linked->link);
  EXPECT_EQ(linked->link->nickname, "Test Pilot");
  EXPECT_EQ(*teamspeak::get_teamspeak_link(*api), *linked);

  ASSERT_TRUE(teamspeak::delete_teamspeak_link(*api));
  EXPECT_FALSE(teamspeak::get_teamspeak_link(*api)->link);
}

TEST(SamplePanel, Scenarios) {
  {
    PanelProgram panel({"--scenario", "no-sessions"});
    auto api = api_client_for_address(panel.address(), "test-token");
    auto sessions = get_sessions(*api);
    ASSERT_TRUE(sessions) << sessions.error().full_text();
    EXPECT_TRUE(sessions->sessions.empty());
  }
  {
    PanelProgram panel({"--scenario", "staff-asks"});
    auto servers = get_servers(*api_client_for_address(panel.address(), "test-token"));
    ASSERT_TRUE(servers) << servers.error().full_text();
    EXPECT_TRUE(servers->logs_request.value);
    EXPECT_TRUE(servers->update_request.value);
  }
  {
    // The launcher's reader keeps the markup name exactly as the community wrote it.
    PanelProgram panel({"--scenario", "markup"});
    auto servers = get_servers(*api_client_for_address(panel.address(), "test-token"));
    ASSERT_TRUE(servers) << servers.error().full_text();
    ASSERT_EQ(servers->servers.size(), 7u);
    EXPECT_EQ(servers->servers.back().name, testing::kMarkupServerName);
  }
  {
    PanelProgram panel({"--scenario", "empty"});
    auto servers = get_servers(*api_client_for_address(panel.address(), "test-token"));
    ASSERT_TRUE(servers) << servers.error().full_text();
    EXPECT_TRUE(servers->servers.empty());
  }
}

TEST(GeneratedFiles, SameBytesFromAnyOffset) {
  std::string whole(1000, '\0');
  testing::generated_bytes("@m/addons/a.pbo", 0, whole.data(), whole.size());
  for (uint64_t offset : {1u, 7u, 8u, 9u, 333u}) {
    std::string part(1000 - offset, '\0');
    testing::generated_bytes("@m/addons/a.pbo", offset, part.data(), part.size());
    EXPECT_EQ(part, whole.substr(offset)) << offset;
  }
  std::string other(1000, '\0');
  testing::generated_bytes("@m/addons/b.pbo", 0, other.data(), other.size());
  EXPECT_NE(other, whole);
  EXPECT_EQ(testing::generated_sha256("@m/addons/a.pbo", 1000), sha256_hex(whole));
}

}  // namespace
}  // namespace orvex

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-OF-orvex-fake-panel\n", argv[0]);
    return 2;
  }
  orvex::g_program = argv[1];
  return RUN_ALL_TESTS();
}
