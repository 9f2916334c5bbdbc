#include "eden/relay.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "eden/fake_host.h"
#include "eden/game_peer.h"
#include "eden/jobs.h"
#include "eden/request.h"
#include "base/files.h"
#include "eden/scripted_editor.h"
#include "eden/zip_maker.h"
#include "eden/test_bridge.h"
#include "support/fake_panel.h"
#include "support/loopback.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeEdenHost;
using testing::FakePanel;
using testing::GamePeer;
using testing::RouteScript;
using testing::ScriptedEditor;

// Time that moves only when the relay sleeps.
struct FakeClock {
  std::mutex mutex;
  std::chrono::steady_clock::time_point time{};
  std::vector<std::chrono::milliseconds> sleeps;

  EdenRelayClock clock() {
    return {[this] {
              std::lock_guard lock(mutex);
              return time;
            },
            [this](std::chrono::milliseconds d) {
              std::lock_guard lock(mutex);
              sleeps.push_back(d);
              time += d;
            }};
  }
};

class EdenRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = open_eden_bridge();
    ASSERT_TRUE(b.has_value());
    bridge_ = *b;
    host_->sign_in(panel_.base(), panel_.token());
  }
  // The relay's threads are the bridge's: closing it ends them too.
  void TearDown() override {
    if (bridge_) testing::close_test_bridge(*bridge_);
  }
  std::vector<EdenValue> bodies(std::string_view path) {
    std::vector<EdenValue> out;
    for (const auto& r : panel_.requests_to(path)) out.push_back(EdenValue::parse(r.body));
    return out;
  }

  FakePanel panel_;
  std::shared_ptr<FakeEdenHost> host_ = std::make_shared<FakeEdenHost>();
  std::shared_ptr<EdenBridge> bridge_;
};

TEST_F(EdenRelayTest, WithoutAClientNothingIsSentAndTheLoopNaps) {
  host_->client.reset();
  FakeClock time;
  eden_poll_loop(host_, bridge_, time.clock(), 3);
  EXPECT_TRUE(panel_.requests().empty());
  EXPECT_EQ(time.sleeps, std::vector<std::chrono::milliseconds>(3, 10s));
  // Signing in takes effect at the next cycle.
  host_->sign_in(panel_.base(), panel_.token());
  panel_.script("POST", "/eden/poll", RouteScript{.status = 204, .body = ""});
  eden_poll_loop(host_, bridge_, time.clock(), 1);
  EXPECT_EQ(panel_.requests_to("/eden/poll").size(), 1u);
}

TEST_F(EdenRelayTest, WaitsByTheAnswerAndNeverPollsTwiceInOneSecond) {
  struct Case {
    int status;
    std::string body;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {204, "", 1s}, {401, R"({"error":"unauthenticated"})", 15s}, {500, "{}", 15s},
      {404, "", 15s}, {200, "not json", 15s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    panel_.clear_scripts();
    panel_.script("POST", "/eden/poll", RouteScript{.status = c.status, .body = c.body});
    FakeClock time;
    eden_poll_loop(host_, bridge_, time.clock(), 2);
    EXPECT_EQ(time.sleeps, std::vector<std::chrono::milliseconds>(2, c.wait));
    EXPECT_TRUE(host_->client.has_value());
  }
  host_->sign_in("http://127.0.0.1:" + std::to_string(testing::closed_port()), panel_.token());
  EXPECT_EQ(eden_poll_once(host_, bridge_), kEdenBackOff);
}

TEST_F(EdenRelayTest, ThePollCarriesTheGameAndTheToolsSetting) {
  panel_.script("POST", "/eden/poll", RouteScript{.status = 204, .body = ""});
  host_->tools = false;
  eden_poll_once(host_, bridge_);
  GamePeer game(bridge_->port);
  game.send_line(R"({"token":")" + bridge_->token + "\"}");
  ASSERT_TRUE(eventually([&] { return eden_bridge_state(*bridge_).has_value(); }));
  host_->tools = true;
  eden_poll_once(host_, bridge_);
  game.send_line(R"({"hello":{"world":"Altis","mission":"op","path":"C:\\m"}})");
  ASSERT_TRUE(eventually([&] { return eden_bridge_state(*bridge_) != EdenValue::object(); }));
  eden_poll_once(host_, bridge_);
  auto polls = panel_.requests_to("/eden/poll");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[0].body, R"({"game":null,"tools":false})");
  EXPECT_EQ(polls[1].body, R"({"game":{},"tools":true})");
  EXPECT_EQ(polls[2].body, R"({"game":{"mission":"op","path":"C:\\m","world":"Altis"},"tools":true})");
  EXPECT_EQ(polls[0].header("Authorization"), "Bearer " + panel_.token());
}

TEST_F(EdenRelayTest, AJobRunsOnItsOwnThreadAndItsResultIsPosted) {
  ScriptedEditor editor(*bridge_, [](const std::string& cmd, const EdenValue& args) {
    return EdenValue{{"ok", true}, {"data", {{"cmd", cmd}, {"args", args}}}};
  });
  panel_.script("POST", "/eden/poll",
                RouteScript{.status = 200, .body = R"({"id":"j1","cmd":"list","args":{"limit":2},"x":1})", .times = 1});
  EXPECT_EQ(eden_poll_once(host_, bridge_), 0ms);
  ASSERT_TRUE(eventually([&] { return panel_.requests_to("/eden/result").size() == 1; }));
  EXPECT_EQ(panel_.requests_to("/eden/result")[0].body,
            R"({"id":"j1","response":{"data":{"args":{"limit":2},"cmd":"list"},"ok":true}})");
}

TEST_F(EdenRelayTest, AJobWithoutItsMembersRunsWithDefaults) {
  host_->tools = true;
  for (const char* job : {"null", R"({"id":7,"cmd":"list"})"}) {
    SCOPED_TRACE(job);
    panel_.clear_requests();
    panel_.script("POST", "/eden/poll", RouteScript{.status = 200, .body = job, .times = 1});
    eden_poll_once(host_, bridge_);
    ASSERT_TRUE(eventually([&] { return panel_.requests_to("/eden/result").size() == 1; }));
    EdenValue result = EdenValue::parse(panel_.requests_to("/eden/result")[0].body);
    EXPECT_EQ(result, (EdenValue{{"id", ""}, {"response", eden_error_reply(kEdenNotConnectedText)}}));
  }
}

TEST_F(EdenRelayTest, TwoJobsRunAtOnceAndPostInTheOrderTheyEnd) {
  GamePeer game(bridge_->port);
  game.send_line(R"({"token":")" + bridge_->token + "\"}");
  ASSERT_TRUE(eventually([&] { return eden_bridge_state(*bridge_).has_value(); }));
  panel_.script("POST", "/eden/poll", RouteScript{.status = 200, .body = R"({"id":"first","cmd":"a"})", .times = 1});
  eden_poll_once(host_, bridge_);
  auto first = game.read_line();
  ASSERT_TRUE(first);
  panel_.script("POST", "/eden/poll", RouteScript{.status = 200, .body = R"({"id":"second","cmd":"b"})", .times = 1});
  eden_poll_once(host_, bridge_);
  auto second = game.read_line();
  ASSERT_TRUE(second);
  game.send_line(R"({"id":")" + EdenValue::parse(*second)["id"].get<std::string>() + R"(","response":2})");
  ASSERT_TRUE(eventually([&] { return panel_.requests_to("/eden/result").size() == 1; }));
  game.send_line(R"({"id":")" + EdenValue::parse(*first)["id"].get<std::string>() + R"(","response":1})");
  ASSERT_TRUE(eventually([&] { return panel_.requests_to("/eden/result").size() == 2; }));
  auto results = bodies("/eden/result");
  EXPECT_EQ(results[0], (EdenValue{{"id", "second"}, {"response", 2}}));
  EXPECT_EQ(results[1], (EdenValue{{"id", "first"}, {"response", 1}}));
}

TEST_F(EdenRelayTest, ADraftAboveSixteenMebibytesArrivesThroughThePollAndInstalls) {
  host_->mission_dirs = {host_->config / "profile" / "mpmissions"};
  std::string big(17 * 1024 * 1024, '\0');
  uint32_t x = 12345;
  for (auto& c : big) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  EdenValue job = {{"id", "big"},
                   {"cmd", "install"},
                   {"args", {{"folder", "big.Altis"}, {"zip", encode_base64(testing::make_zip({{"data.bin", big}}, true))}}}};
  panel_.script("POST", "/eden/poll", RouteScript{.status = 200, .body = eden_json_text(job), .times = 1});
  eden_poll_once(host_, bridge_);
  // Unpacking and writing the draft is work of its size, not a wait.
  ASSERT_TRUE(eventually([&] { return panel_.requests_to("/eden/result").size() == 1; }, testing::large_work()));
  EdenValue result = EdenValue::parse(panel_.requests_to("/eden/result")[0].body);
  EXPECT_EQ(result["response"]["ok"], true) << result;
  EXPECT_EQ(read_file(host_->mission_dirs[0] / "big.Altis" / "data.bin", big.size()).value_or("") == big, true);
}

TEST_F(EdenRelayTest, StartedRelayAnswersTheGamesPushes) {
  host_->client.reset();  // the poll loop idles; pushes are handled all the same
  start_eden_relay(host_, bridge_);
  GamePeer game(bridge_->port);
  game.send_line(R"({"token":")" + bridge_->token + "\"}");
  game.send_line(R"({"push":"review_checks","data":{"folder":"op.Altis"}})");
  auto line = game.read_line();
  ASSERT_TRUE(line.has_value());
  auto command = EdenValue::parse(*line);
  EXPECT_EQ(command["cmd"], "review_data");
  EXPECT_EQ(command["args"], (EdenValue{{"folder", "op.Altis"}, {"linked", false}}));
}

// The relay's threads are the bridge's: its poll loop wakes from its wait and its push
// dispatcher ends as the bridge closes.
TEST_F(EdenRelayTest, ClosingTheBridgeEndsTheRelayAtOnce) {
  host_->client.reset();  // the poll loop waits its longest between cycles
  start_eden_relay(host_, bridge_);
  GamePeer game(bridge_->port);
  game.send_line(R"({"token":")" + bridge_->token + "\"}");
  ASSERT_TRUE(eventually([&] { return eden_bridge_state(*bridge_).has_value(); }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(close_eden_bridge(*bridge_, kEdenIdleWait / 2));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kEdenIdleWait / 2);
}

}  // namespace
}  // namespace orvex
