#include "eden/request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "eden/game_peer.h"
#include "eden/test_bridge.h"
#include "support/bounded.h"

namespace orvex {
namespace {

using testing::eventually;
using testing::GamePeer;
using namespace std::chrono_literals;

class EdenRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { bridge_ = open(EdenBridgeLimits{}); }
  void TearDown() override {
    if (bridge_) testing::close_test_bridge(*bridge_);
  }

  static std::shared_ptr<EdenBridge> open(const EdenBridgeLimits& limits) {
    auto b = open_eden_bridge(limits);
    EXPECT_TRUE(b.has_value());
    return *b;
  }

  static void join(EdenBridge& bridge, GamePeer& game) {
    game.send_line(R"({"token":")" + bridge.token + "\"}");
    ASSERT_TRUE(eventually([&] { return eden_bridge_state(bridge).has_value(); }));
  }

  using Asked = std::unique_ptr<testing::ReleasableCall<EdenValue>>;
  // A request still waiting when the test leaves is ended by closing the bridge.
  Asked ask(std::string cmd, EdenValue args = EdenValue::object(), std::chrono::nanoseconds limit = 60s) {
    return std::make_unique<testing::ReleasableCall<EdenValue>>(
        [this, cmd, args, limit] { return eden_request(*bridge_, cmd, args, limit); },
        [this] { close_eden_bridge(*bridge_, testing::promptly()); });
  }
  // The request's answer, which comes as soon as the game's line is read (or its own time limit
  // has passed); a failure when the request goes on past `limit`.
  static EdenValue answer(const Asked& asked, std::chrono::milliseconds limit = testing::promptly()) {
    auto v = asked->within(limit);
    if (v) return std::move(*v);
    ADD_FAILURE() << "the request went on past " << limit.count() << " ms";
    return "<still waiting>";
  }

  std::shared_ptr<EdenBridge> bridge_;
};

TEST_F(EdenRequestTest, WithoutAGameTheNotConnectedReplyComesAtOnceAndTheCounterMoves) {
  ASSERT_EQ(answer(ask("save", EdenValue::object(), 45s)), eden_error_reply(kEdenNotConnectedText));
  EXPECT_EQ(bridge_->next_id.load(), 2u);
  EXPECT_TRUE(bridge_->pending.empty());
}

TEST_F(EdenRequestTest, WritesTheExactLineAndReturnsTheResponseUnchanged) {
  GamePeer game(bridge_->port);
  join(*bridge_, game);
  EdenValue args = EdenValue::parse(R"({"b":"x\ny\"q","a":[1,null,2.5],"é":true})");
  auto reply = ask("do\"it\n", args);
  auto line = game.read_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "{\"args\":{\"a\":[1,null,2.5],\"b\":\"x\\ny\\\"q\",\"é\":true},"
                   "\"cmd\":\"do\\\"it\\n\",\"id\":\"l2\"}");
  game.send_line(R"({"id":"l2","response":[{"ok":false}]})");
  ASSERT_EQ(answer(reply), EdenValue::parse(R"([{"ok":false}])"));
}

TEST_F(EdenRequestTest, AnyArgumentsAreWrittenInArgsCmdIdOrder) {
  const std::pair<EdenValue, std::string> cases[] = {
      {nullptr, R"({"args":null,"cmd":"c","id":"l7"})"},
      {EdenValue::array({1, "two"}), R"({"args":[1,"two"],"cmd":"c","id":"l7"})"},
      {EdenValue::object(), R"({"args":{},"cmd":"c","id":"l7"})"},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(eden_command_line("l7", "c", args), expected + "\n");
}

TEST_F(EdenRequestTest, NoAnswerInTimeGivesTheTimeOutTextAndALateAnswerIsDropped) {
  GamePeer game(bridge_->port);
  join(*bridge_, game);
  auto slow = ask("look", EdenValue::object(), 200ms);
  auto line = game.read_line();
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(answer(slow, 200ms + testing::promptly()), eden_error_reply(kEdenTimedOutText));
  EXPECT_TRUE(bridge_->pending.empty());
  game.send_line(R"({"id":"l2","response":"late"})");

  auto next = ask("look");
  line = game.read_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(EdenValue::parse(*line).at("id"), "l3");
  game.send_line(R"({"id":"l3","response":"on time"})");
  ASSERT_EQ(answer(next), "on time");
}

TEST_F(EdenRequestTest, ConcurrentRequestsGetTheirOwnAnswersInAnyOrder) {
  GamePeer game(bridge_->port);
  join(*bridge_, game);
  auto one = ask("one");
  auto two = ask("two");
  std::map<std::string, std::string> ids;  // command -> id
  for (int i = 0; i < 2; ++i) {
    auto line = game.read_line();
    ASSERT_TRUE(line.has_value());
    auto v = EdenValue::parse(*line);
    ids[v.at("cmd")] = v.at("id");
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids["one"], ids["two"]);
  game.send_line(R"({"id":")" + ids["two"] + R"(","response":"answer two"})");
  game.send_line(R"({"id":")" + ids["one"] + R"(","response":"answer one"})");
  ASSERT_EQ(answer(one), "answer one");
  ASSERT_EQ(answer(two), "answer two");
}

TEST_F(EdenRequestTest, AGameThatClosedGetsTheNotConnectedReplyUntilItsEndIsSeen) {
  GamePeer game(bridge_->port);
  join(*bridge_, game);
  game.close();
  ASSERT_TRUE(eventually([&] { return !eden_bridge_state(*bridge_).has_value(); }, testing::promptly()));
  EXPECT_EQ(answer(ask("info", nullptr, 45s)), eden_error_reply(kEdenNotConnectedText));
}

// The most a socket's send buffer grows to here.
size_t largest_send_buffer() {
  size_t low = 0, initial = 0, most = 4 * 1024 * 1024;
  std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> low >> initial >> most;
  size_t core = 0;
  std::ifstream("/proc/sys/net/core/wmem_max") >> core;
  return std::max(most, core);
}

TEST(EdenRequestSendTest, AGameThatStopsReadingCostsTheSendTimeAndIsDisconnected) {
  EdenBridgeLimits limits;
  limits.send_time = 200ms;
  testing::TestBridge bridge(limits);
  ASSERT_TRUE(bridge.shared());
  GamePeer game(bridge->port);
  int small = 4096;
  ::setsockopt(game.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  game.send_line(R"({"token":")" + bridge->token + "\"}");
  ASSERT_TRUE(eventually([&] { return eden_bridge_state(*bridge).has_value(); }));
  // More than both socket buffers can grow to, and nobody reads it; no more, since writing the
  // line out is slow in a sanitizer build. A write deaf to the send time is ended by closing the
  // bridge, which shuts the connection down.
  EdenValue big = std::string(largest_send_buffer() + 2 * 1024 * 1024, 'z');
  testing::ReleasableCall<EdenValue> request([&] { return eden_request(*bridge, "info", big, 60s); },
                                             [&] { close_eden_bridge(*bridge, 0ms); });
  // Before the default send time could have passed, so only the time set here can have ended
  // it; the rest is writing the line out, which takes seconds in a sanitizer build under load.
  auto reply = request.within(EdenBridgeLimits{}.send_time);
  ASSERT_TRUE(reply.has_value()) << "the write went on past the send time";
  EXPECT_EQ(*reply, eden_error_reply(kEdenNotConnectedText));
  // Half a line went out: the connection can't be framed any more and is ended.
  EXPECT_TRUE(eventually([&] { return !eden_bridge_state(*bridge).has_value(); }, testing::promptly()));
}

TEST(EdenReplyTest, BuildersWriteTheirMembersInNameOrder) {
  EXPECT_EQ(eden_json_text(eden_error_reply("no zip")), R"({"error":"no zip","ok":false})");
  EXPECT_EQ(eden_json_text(eden_error_reply_owned("a: b")), R"({"error":"a: b","ok":false})");
  EXPECT_EQ(eden_json_text(eden_ok_reply(EdenValue::object())), R"({"data":{},"ok":true})");
}

TEST(EdenJsonTest, ParsesOneValueWithBlanksAroundAndRefusesTheRest) {
  const std::pair<std::string, bool> cases[] = {
      {" {\"a\":1}\t\r\n", true}, {"[]", true}, {"null", true},
      {"", false}, {"{} x", false}, {"{\"a\":}", false},
      {std::string(200, '[') + std::string(200, ']'), false},
      {std::string("{\"a\":1}\0junk", 12), false}, {std::string("{\"a\":1}\0", 8), false},
      {std::string("{\"a\":\"x\0\"}", 10), false}, {"\xEF\xBB\xBF{}", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_eden_json(text).has_value(), ok) << text;
}

TEST(EdenJsonTest, KeepsEveryKindOfValueAndTheLaterOfARepeatedKey) {
  auto v = parse_eden_json(R"({"b":[1,-2,2.5,"x\u00e9",true,null,18446744073709551615],"a":{},"a":{"k":-0}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(eden_json_text(*v), R"({"a":{"k":0},"b":[1,-2,2.5,"xé",true,null,18446744073709551615]})");
  EXPECT_TRUE((*v)["b"][0].is_number_unsigned());
  EXPECT_TRUE((*v)["b"][1].is_number_integer());
  EXPECT_TRUE((*v)["b"][2].is_number_float());
}

}  // namespace
}  // namespace orvex
