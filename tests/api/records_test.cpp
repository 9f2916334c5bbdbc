// The community's server, session and checklist records: defaults, the lenient members, the
// strict failures, and the copies the page receives.
#include <gtest/gtest.h>

#include "api/getting_started.h"
#include "api/servers.h"
#include "api/sessions.h"

namespace orvex {
namespace {

// A reply around one server object.
std::string with_server(const std::string& server) {
  return R"({"community":"C","servers":[)" + server + "]}";
}
const std::string kMinimal = R"({"id":1,"name":"Main","host":"10.0.0.1","port":2302,"state":"running")";

TEST(ServerRecords, MinimalServerTakesItsDefaults) {
  auto r = read_servers_resp(with_server(kMinimal + "}"));
  ASSERT_TRUE(r) << r.error().full_text();
  const Server& s = r->servers.at(0);
  EXPECT_EQ(s.hostname, "");
  EXPECT_FALSE(s.password);
  EXPECT_FALSE(s.has_password);
  EXPECT_EQ(s.mission, "");
  EXPECT_FALSE(s.max_players);
  EXPECT_FALSE(s.battleye);
  EXPECT_TRUE(s.creator_dlcs.empty());
  EXPECT_TRUE(s.mods.empty());
  EXPECT_FALSE(s.teamspeak);
  EXPECT_FALSE(r->help_url);
  EXPECT_FALSE(r->update_request.value);
  EXPECT_FALSE(r->logs_request.value);
}

TEST(ServerRecords, LenientAndOptionalValues) {
  auto r = read_servers_resp(with_server(
      kMinimal + R"(,"password":"","max_players":null,"teamspeak":null,"unknown":{"a":[1,null]},)"
                 R"("creator_dlcs":[{"folder":"gm","name":"Global Mobilization","app_id":null,"x":true}],)"
                 R"("mods":[{"id":-5,"name":"M","folder":"@m","downloadable":false}]})"));
  ASSERT_TRUE(r) << r.error().full_text();
  const Server& s = r->servers.at(0);
  EXPECT_EQ(s.password, "");
  EXPECT_FALSE(s.max_players);
  EXPECT_FALSE(s.teamspeak);
  EXPECT_FALSE(s.creator_dlcs.at(0).app_id);
  EXPECT_EQ(s.mods.at(0).id, -5);
  EXPECT_EQ(s.mods.at(0).size, 0);
}

TEST(ServerRecords, StrictFailuresFailTheWholeReply) {
  struct Case {
    std::string body;
    std::string error;  // the whole text, or a part of it after "~"
  };
  auto server = [](const std::string& extra) { return with_server(kMinimal + extra + "}"); };
  const std::vector<Case> cases = {
      {with_server(R"({"id":1,"name":"Main","host":"h","port":1})"), "missing field `state`"},
      {server(R"(,"mods":[{"id":1,"name":"M","folder":"@m"}])"), "missing field `downloadable`"},
      {server(R"(,"teamspeak":{"host":"ts"})"), "missing field `port`"},
      {server(R"(,"id":2)"), "duplicate field `id`"},
      {with_server(R"({"id":1,"name":"Main","host":"h","port":65536,"state":"s"})"), "~65536"},
      {server(R"(,"max_players":-1)"), "~-1"},
      {with_server(R"({"id":1.5,"name":"Main","host":"h","port":1,"state":"s"})"), "~1.5"},
      {server(R"(,"creator_dlcs":[{"folder":"f","name":"n","app_id":4294967296}])"), "~4294967296"},
      {server(R"(,"creator_dlcs":null)"), "~null"},
      {server(R"(,"mods":null)"), "~null"},
      {server(R"(,"password":5)"), "~integer"},
      {with_server("7"), "~struct Server"},
      {R"({"community":"C","servers":null})", "~null"},
      {R"({"servers":[]})", "missing field `community`"},
      {R"({"community":"C"})", "missing field `servers`"},
      {R"({"community":"C","servers":[],"help_url":3})", "~integer"},
      {R"([])", "~struct ServersResp"},
      {R"({"community":"C","servers":[]} x)", ""},
      {R"({"community":"C","servers":[],"update_request":{"version":"1")", ""},
      {R"({"community":"C","servers":[],"logs_request":[1,)", ""},
  };
  for (const auto& c : cases) {
    auto r = read_servers_resp(c.body);
    ASSERT_FALSE(r) << c.body;
    std::string text = r.error().full_text();
    if (c.error.starts_with('~')) {
      EXPECT_NE(text.find(c.error.substr(1)), std::string::npos) << c.body << ": " << text;
    } else if (!c.error.empty()) {
      EXPECT_EQ(text, c.error) << c.body;
    }
  }
}

TEST(ServerRecords, UpdateAndLogsRequestsAreReadLeniently) {
  struct Case {
    std::string update_request;
    std::optional<std::string> version;
  };
  const std::vector<Case> updates = {
      {R"({"version":"2.0"})", std::nullopt},
      {R"("2.0")", std::nullopt},
      {"5", std::nullopt},
      {"[]", std::nullopt},
      {"null", std::nullopt},
      {R"({"version":2,"requested_at":"t"})", std::nullopt},
      {R"({"version":"2.0","requested_at":"t","why":[1,{"a":null}]})", "2.0"},
  };
  for (const auto& c : updates) {
    auto r = read_servers_resp(R"({"community":"C","servers":[],"update_request":)" + c.update_request + "}");
    ASSERT_TRUE(r) << c.update_request << ": " << r.error().full_text();
    EXPECT_EQ(r->update_request.value ? std::optional(r->update_request.value->version) : std::nullopt, c.version)
        << c.update_request;
  }
  struct LogsCase {
    std::string logs_request;
    std::optional<std::string> text;
  };
  const std::vector<LogsCase> logs = {
      {"3", std::nullopt}, {"false", std::nullopt}, {R"({"a":"b"})", std::nullopt},
      {"null", std::nullopt}, {R"("")", ""}, {R"("please send")", "please send"},
  };
  for (const auto& c : logs) {
    auto r = read_servers_resp(R"({"community":"C","servers":[],"logs_request":)" + c.logs_request + "}");
    ASSERT_TRUE(r) << c.logs_request << ": " << r.error().full_text();
    EXPECT_EQ(r->logs_request.value, c.text) << c.logs_request;
  }
}

TEST(ServersView, NoPasswordReachesThePage) {
  auto r = read_servers_resp(
      R"({"community":"C","logs_request":"send logs","help_url":"https://help","servers":[)"
      R"({"id":1,"name":"A","host":"h","port":1,"state":"running","password":"secret-game","has_password":true,)"
      R"("teamspeak":{"host":"ts.example","port":9987,"password":"secret-voice"},)"
      R"("creator_dlcs":[{"folder":"vn","name":"S.O.G.","app_id":1227700}],)"
      R"("mods":[{"id":7,"name":"M","folder":"@m","size":10,"downloadable":true,"version":"1"}]},)"
      R"({"id":2,"name":"B","host":"h","port":2,"state":"stopped","password":"","has_password":true},)"
      R"({"id":3,"name":"C","host":"h","port":3,"state":"stopped","has_password":true}],)"
      R"("update_request":{"version":"2.0","requested_at":"yesterday"}})");
  ASSERT_TRUE(r) << r.error().full_text();
  std::string view = servers_view_json(*r);
  EXPECT_EQ(view.find("secret"), std::string::npos) << view;
  EXPECT_EQ(view.find("send logs"), std::string::npos) << view;
  EXPECT_EQ(view,
            R"({"community":"C","servers":[)"
            R"({"id":1,"name":"A","hostname":"","host":"h","port":1,"password":null,"has_password":true,)"
            R"("state":"running","mission":"","max_players":null,"battleye":false,)"
            R"("creator_dlcs":[{"folder":"vn","name":"S.O.G.","app_id":1227700}],)"
            R"("mods":[{"id":7,"name":"M","folder":"@m","size":10,"downloadable":true,"workshop_url":null,"version":"1"}],)"
            R"("teamspeak":{"host":"ts.example","port":9987,"password":null},"password_shared":true},)"
            R"({"id":2,"name":"B","hostname":"","host":"h","port":2,"password":null,"has_password":true,)"
            R"("state":"stopped","mission":"","max_players":null,"battleye":false,"creator_dlcs":[],"mods":[],)"
            R"("teamspeak":null,"password_shared":false},)"
            R"({"id":3,"name":"C","hostname":"","host":"h","port":3,"password":null,"has_password":true,)"
            R"("state":"stopped","mission":"","max_players":null,"battleye":false,"creator_dlcs":[],"mods":[],)"
            R"("teamspeak":null,"password_shared":false}],)"
            R"("help_url":"https://help","update_request":{"version":"2.0","requested_at":"yesterday"}})");
  // The list the launcher keeps still has them, for joining.
  ServersResp copy = clone_servers_resp(*r);
  EXPECT_EQ(copy.servers.at(0).password, "secret-game");
  EXPECT_EQ(copy.servers.at(0).teamspeak->password, "secret-voice");
  EXPECT_EQ(copy.logs_request.value, "send logs");
}

TEST(SessionRecords, DefaultsAndWriting) {
  auto r = read_sessions_resp(
      R"({"sessions":[{"id":4,"starts_at":"2026-12-14T19:00:00+01:00","extra":1,)"
      R"("missions":[{"filename":"a.Altis.pbo","size":10,"cached":true,"installed":true}]},)"
      R"({"id":-1,"starts_at":"s","remote_id":"op","server_id":9,"attended":true}]})");
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->timezone, "");
  clear_cached_marks(r->sessions);
  EXPECT_EQ(*json::to_json(*r),
            R"({"timezone":"","sessions":[{"id":4,"remote_id":null,"title":null,)"
            R"("starts_at":"2026-12-14T19:00:00+01:00","ends_at":null,"shown_until":null,"url":null,"server_id":null,)"
            R"("missions":[{"title":null,"map":null,"briefing":null,"slot_count":null,"filename":"a.Altis.pbo",)"
            R"("installed":true,"size":10,"sha256":null,"cached":null}],"attended":false},)"
            R"({"id":-1,"remote_id":"op","title":null,"starts_at":"s","ends_at":null,"shown_until":null,)"
            R"("url":null,"server_id":9,"missions":[],"attended":true}]})");
}

TEST(SessionRecords, StrictFailures) {
  struct Case {
    std::string body, error;
  };
  const std::vector<Case> cases = {
      {R"({"sessions":[{"id":1}]})", "missing field `starts_at`"},
      {R"({"sessions":[{"id":1,"starts_at":"s","missions":null}]})", "~null"},
      {R"({"timezone":null})", "~null"},
      {R"({"sessions":null})", "~null"},
      {R"({"sessions":[{"id":1,"starts_at":"s","attended":null}]})", "~null"},
      {R"({"sessions":[{"id":1,"starts_at":"s","id":2}]})", "duplicate field `id`"},
      {R"({"sessions":[{"id":1.0,"starts_at":"s"}]})", "~1.0"},
      {R"({"sessions":[{"id":1e3,"starts_at":"s"}]})", "~1e3"},
      {R"({"sessions":[{"id":9223372036854775808,"starts_at":"s"}]})", "~9223372036854775808"},
      {R"({"sessions":[{"id":1,"starts_at":"s","missions":[{"size":-1}]}]})", "~-1"},
      {R"({"sessions":[5]})", "~struct Session"},
      {R"({"sessions":[{"id":1,"starts_at":"s","missions":[5]}]})", "~struct SessionMission"},
      {R"([])", "~struct SessionsResp"},
  };
  for (const auto& c : cases) {
    auto r = read_sessions_resp(c.body);
    ASSERT_FALSE(r) << c.body;
    std::string text = r.error().full_text();
    if (c.error.starts_with('~')) {
      EXPECT_NE(text.find(c.error.substr(1)), std::string::npos) << c.body << ": " << text;
    } else {
      EXPECT_EQ(text, c.error) << c.body;
    }
  }
}

TEST(GettingStartedRecord, ChecklistOfAnyShapeComesBackSorted) {
  struct Case {
    std::string body, reply;
  };
  const std::vector<Case> cases = {
      {R"({})", R"({"checklist":null,"training_server_id":null})"},
      {R"({"checklist":null,"training_server_id":null})", R"({"checklist":null,"training_server_id":null})"},
      {R"({"checklist":{"b":[{"z":1,"a":2.50}],"a":"x","B":true},"training_server_id":-3,"other":1})",
       R"({"checklist":{"B":true,"a":"x","b":[{"a":2.5,"z":1}]},"training_server_id":-3})"},
      {R"({"checklist":[3,"two",{"k":null}]})", R"({"checklist":[3,"two",{"k":null}],"training_server_id":null})"},
      {R"({"checklist":"text"})", R"({"checklist":"text","training_server_id":null})"},
      {R"({"checklist":12})", R"({"checklist":12,"training_server_id":null})"},
      {R"({"checklist":false})", R"({"checklist":false,"training_server_id":null})"},
      // A checklist the page can't show (no recruit, no items) is passed on all the same.
      {R"({"checklist":{"title":"Start","steps":[{"id":"arma","label":"Arma 3","done":false}]},"training_server_id":2})",
       R"({"checklist":{"steps":[{"done":false,"id":"arma","label":"Arma 3"}],"title":"Start"},"training_server_id":2})"},
  };
  for (const auto& c : cases) {
    auto r = read_getting_started(c.body);
    ASSERT_TRUE(r) << c.body << ": " << r.error().full_text();
    EXPECT_EQ(getting_started_json(*r), c.reply) << c.body;
  }
  for (std::string bad : {R"({"training_server_id":1.5})", R"({"training_server_id":"3"})",
                          R"({"checklist":1,"checklist":2})", R"([])"}) {
    EXPECT_FALSE(read_getting_started(bad)) << bad;
  }
  EXPECT_NE(read_getting_started("[]").error().full_text().find("struct GettingStarted"), std::string::npos);
}

TEST(GettingStartedRecord, ReportBodyHasTheFactsInNameOrder) {
  EXPECT_EQ(checklist_report_body({.arma = true, .mods = false, .teamspeak = true, .radio_plugin = false}),
            R"({"checks":{"arma":true,"mods":false,"radio_plugin":false,"teamspeak":true}})");
}

}  // namespace
}  // namespace orvex
