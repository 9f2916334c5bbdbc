// The community's radio endpoints against the fake panel, the radio state's JSON form and
// snapshot, and the consent command.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/loopback.h"
#include "teamspeak/radio_fixture.h"
#include "teamspeak/radio_service.h"

namespace orvex::radio {
namespace {

using testing::RouteScript;

class RadioServiceTest : public testing::RadioFixture {};

TEST_F(RadioServiceTest, ReadsThePlayersRadioState) {
  auto none = get_radio_transcripts(api());
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_FALSE(none->has_value());  // 404: the community has no radio transcripts

  panel_.set_radio({{"enabled", true}, {"consent", false}, {"verified", true}});
  auto bare = get_radio_transcripts(api());
  ASSERT_TRUE(bare && bare->has_value());
  EXPECT_FALSE((*bare)->in_game);
  EXPECT_TRUE((*bare)->calls.empty());

  panel_.set_radio({{"enabled", true}, {"consent", true}, {"verified", true}, {"in_game", true}, {"extra", 1},
                    {"calls", {{{"started_ms", 1000}, {"duration_ms", 2000}}, {{"started_ms", -5}, {"duration_ms", 0}}}}});
  auto full = get_radio_transcripts(api());
  ASSERT_TRUE(full && full->has_value());
  EXPECT_TRUE((*full)->in_game);
  ASSERT_EQ((*full)->calls.size(), 2u);
  EXPECT_EQ((*full)->calls[0].started_ms, 1000);
  EXPECT_EQ((*full)->calls[1].duration_ms, 0);
  EXPECT_EQ(panel_.requests_to("/radio").back().header("Authorization"), "Bearer " + panel_.token());
}

TEST_F(RadioServiceTest, RadioStateFailures) {
  struct Case {
    std::string name;
    std::optional<nlohmann::json> record;
    std::optional<RouteScript> script;
    std::string error;
  };
  const Case cases[] = {
      {"no verified", nlohmann::json{{"enabled", true}, {"consent", true}}, std::nullopt,
       "error decoding response body: missing field `verified`"},
      {"started_ms as text",
       nlohmann::json{{"enabled", true}, {"consent", true}, {"verified", true},
                      {"calls", {{{"started_ms", "1"}, {"duration_ms", 2}}}}},
       std::nullopt, "error decoding response body: invalid type: string \"1\", expected i64"},
      {"500", std::nullopt, RouteScript{.status = 500, .body = R"({"error":"down"})"},
       "loading radio transcripts failed: HTTP 500 down"},
      {"401", std::nullopt, RouteScript{.status = 401, .body = "{}"}, std::string(kUnauthorizedText)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    panel_.clear_scripts();
    if (tc.record) panel_.set_radio(*tc.record);
    if (tc.script) panel_.script("GET", "/radio", *tc.script);
    auto got = get_radio_transcripts(api());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().full_text(), tc.error);
    EXPECT_EQ(got.error().is_unauthorized(), tc.name == "401");
  }
}

TEST_F(RadioServiceTest, TransportFailureNamesTheCommunity) {
  auto http = net::HttpClient::create(api_client_options());
  ASSERT_TRUE(http);
  auto nowhere = new_api_client(*http, "http://127.0.0.1:" + std::to_string(testing::closed_port()), "t");
  auto got = get_radio_transcripts(nowhere);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "couldn't reach Orvex");
  EXPECT_GE(got.error().chain().size(), 2u);
  auto clip = post_radio_clip(nowhere, 1, {});
  EXPECT_EQ(clip.kind, ClipOutcome::Kind::error);
  EXPECT_EQ(clip.error->text(), "couldn't reach Orvex");
}

TEST_F(RadioServiceTest, ReportBodyAndStatuses) {
  RadioReport report{.armed = true, .available = true, .error = "boom", .notice_seen = false,
                     .plugin_connected = true, .sent = 3};
  EXPECT_EQ(write_radio_report(report),
            R"({"armed":true,"available":true,"error":"boom","notice_seen":false,"os":"linux","plugin_connected":true,"sent":3})");
  ASSERT_TRUE(post_radio_report(api(), report));
  ASSERT_EQ(panel_.radio_reports().size(), 1u);
  EXPECT_EQ(panel_.radio_reports()[0]["sent"], 3);

  for (int status : {404, 405}) {
    panel_.script("POST", "/radio/report", RouteScript{.status = status, .body = "{}", .times = 1});
    EXPECT_TRUE(post_radio_report(api(), report)) << status;
  }
  panel_.script("POST", "/radio/report", RouteScript{.status = 502, .body = "gateway", .times = 1});
  auto failed = post_radio_report(api(), report);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "loading the radio report failed: HTTP 502 gateway");
}

TEST_F(RadioServiceTest, ClipOutcomes) {
  std::string long_body(500, 'x');
  long_body.replace(0, 3, "abc");
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    ClipOutcome::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {413, R"({"error":"clip too long"})", "application/json", ClipOutcome::Kind::refused, "HTTP 413 clip too long"},
      {403, "", "text/plain", ClipOutcome::Kind::refused, "HTTP 403"},
      {400, long_body, "text/plain", ClipOutcome::Kind::refused, "HTTP 400 " + long_body.substr(0, 200)},
      {404, R"({"error":5})", "application/json", ClipOutcome::Kind::refused, R"(HTTP 404 {"error":5})"},
      {500, R"({"error":"busy"})", "application/json", ClipOutcome::Kind::error,
       "loading a radio call failed: HTTP 500 busy"},
      {401, "{}", "application/json", ClipOutcome::Kind::error, std::string(kUnauthorizedText)},
  };
  std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0, 1, 2, 0xff};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    panel_.script("POST", "/radio/clips/77",
                  RouteScript{.status = tc.status, .body = tc.body, .content_type = tc.content_type, .times = 1});
    auto out = post_radio_clip(api(), 77, wav);
    EXPECT_EQ(out.kind, tc.kind);
    if (tc.kind == ClipOutcome::Kind::refused) {
      EXPECT_EQ(out.refused, tc.text);
    } else if (tc.kind == ClipOutcome::Kind::error) {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(out.error->full_text(), tc.text);
    }
  }
  auto sent = post_radio_clip(api(), 1765000000123, wav);
  EXPECT_EQ(sent.kind, ClipOutcome::Kind::sent);
  ASSERT_EQ(panel_.radio_clips().size(), 1u);
  EXPECT_EQ(panel_.radio_clips()[0].first, 1765000000123);
  EXPECT_EQ(panel_.radio_clips()[0].second, std::string(wav.begin(), wav.end()));
  EXPECT_EQ(panel_.requests_to("/radio/clips/1765000000123").back().header("Content-Type"), "audio/wav");
}

TEST_F(RadioServiceTest, ConsentStatuses) {
  panel_.set_radio({{"enabled", true}, {"consent", false}, {"verified", true}});
  ASSERT_TRUE(put_radio_consent(api(), true));
  EXPECT_EQ(panel_.requests_to("/radio/consent").back().body, R"({"enabled":true})");
  EXPECT_TRUE((*get_radio_transcripts(api()))->consent);

  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {409, R"({"error":"verify your Steam account first"})",
       "couldn't save your radio transcripts setting: verify your Steam account first"},
      {404, "{}", "your radio transcripts setting isn't available (the launcher may be turned off on this server)"},
      {500, "oops", "loading your radio transcripts setting failed: HTTP 500 oops"},
  };
  for (const auto& tc : cases) {
    panel_.script("PUT", "/radio/consent", RouteScript{.status = tc.status, .body = tc.body, .times = 1});
    auto r = put_radio_consent(api(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), tc.error);
  }
}

TEST_F(RadioServiceTest, FreshStateAndSnapshot) {
  EXPECT_EQ(write_radio_transcripts(radio_transcripts_snapshot(*radio_)),
            R"({"available":false,"orvex_enabled":null,"consent":null,"verified":false,"in_game":false,)"
            R"("plugin_connected":false,"armed":false,"sent":0,"error":null,"notice_seen":false,"refused":null})");
  ASSERT_TRUE(store_->change([](Settings& s) { s.radio_notice_seen = true; }));
  EXPECT_TRUE(radio_transcripts_snapshot(*radio_).notice_seen);

  RadioTranscripts full{true, false, true, true, true, true, true, 12, "a \"b\"", true, "HTTP 413"};
  EXPECT_EQ(write_radio_transcripts(full),
            R"({"available":true,"orvex_enabled":false,"consent":true,"verified":true,"in_game":true,)"
            R"("plugin_connected":true,"armed":true,"sent":12,"error":"a \"b\"","notice_seen":true,"refused":"HTTP 413"})");
}

TEST_F(RadioServiceTest, SetConsentSavesTheNoticeAndDisarmsAtOnce) {
  panel_.set_radio({{"enabled", true}, {"consent", true}, {"verified", true}});
  radio_->transcripts.with([](RadioTranscripts& t) {
    t.available = true;
    t.armed = true;
    t.consent = true;
  });
  auto reply = set_radio_transcripts_blocking(*radio_, *community_, false);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->consent, false);
  EXPECT_FALSE(reply->armed);
  EXPECT_TRUE(reply->notice_seen);
  EXPECT_TRUE(store_->snapshot().radio_notice_seen);
  EXPECT_NE(testing::read_text(dir_ / "settings.json").find("\"radio_notice_seen\": true"), std::string::npos);
  auto events = ui_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "radio-transcripts");
  EXPECT_EQ(events[0].second, write_radio_transcripts(*reply));

  auto on = set_radio_transcripts_blocking(*radio_, *community_, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->consent, true);
  EXPECT_FALSE(on->armed);  // arming is the radio thread's
}

TEST_F(RadioServiceTest, SetConsentSignedOut) {
  community_->token_cache.set(std::nullopt);
  auto reply = set_radio_transcripts_blocking(*radio_, *community_, true);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (CommandError{CommandErrorKind::unauthorized, "sign in first"}));
  EXPECT_FALSE(store_->snapshot().radio_notice_seen);
  EXPECT_TRUE(panel_.requests_to("/radio/consent").empty());
  EXPECT_TRUE(ui_.events().empty());
}

TEST_F(RadioServiceTest, SetConsentRefusedByTheCommunity) {
  panel_.script("PUT", "/radio/consent", RouteScript{.status = 409, .body = R"({"error":"not verified"})", .times = 1});
  auto refused = set_radio_transcripts_blocking(*radio_, *community_, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (CommandError{CommandErrorKind::error, "couldn't save your radio transcripts setting: not verified"}));
  EXPECT_FALSE(store_->snapshot().radio_notice_seen);
  EXPECT_TRUE(deleted_.empty());

  // An expired sign-in is forgotten before the reply.
  panel_.script("PUT", "/radio/consent", RouteScript{.status = 401, .body = "{}", .times = 1});
  auto expired = set_radio_transcripts_blocking(*radio_, *community_, true);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), (CommandError{CommandErrorKind::unauthorized, std::string(kUnauthorizedText)}));
  EXPECT_EQ(deleted_, (std::vector<std::string>{panel_.base()}));
  EXPECT_FALSE(community_->token_cache.copy().has_value());
  EXPECT_FALSE(store_->snapshot().radio_notice_seen);
}

TEST_F(RadioServiceTest, SetConsentWithAFailedSaveKeepsTheChoiceInMemory) {
  testing::write_text(dir_ / "blocked", "a file where the settings folder should be");
  SettingsStore blocked(dir_ / "blocked" / "settings.json", store_->snapshot());
  CommunityContext community(blocked);
  community.token_cache.set(TokenCacheEntry{panel_.base(), panel_.token()});
  RadioContext radio(blocked, &ui_);
  auto reply = set_radio_transcripts_blocking(radio, community, true);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, CommandErrorKind::error);
  EXPECT_TRUE(blocked.snapshot().radio_notice_seen);
}

}  // namespace
}  // namespace orvex::radio
