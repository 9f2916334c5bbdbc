#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "eden_extension/core/endpoint.h"
#include "eden_extension/core/extension.h"
#include "eden_extension/core/game_array.h"
#include "modules/test_peer.h"
#include "support/bounded.h"

namespace orvex::eden_extension {
namespace {

using nlohmann::json;
using orvex::testing::Listener;
using orvex::testing::Peer;

TEST(OrvexEden, ParsesPortAndToken) {
  struct Case {
    const char* value;
    bool ok;
    std::uint16_t port;
    const char* token;
  };
  const Case cases[] = {
      {"41234:abc", true, 41234, "abc"},
      {"  41234:ab:cd \t", true, 41234, "ab:cd"},
      {"+41234:x", true, 41234, "x"},
      {"00080:x", true, 80, "x"},
      {"0:x", true, 0, "x"},
      {"65535:x", true, 65535, "x"},
      {"65536:x", false, 0, ""},
      {"99999999999999999999:x", false, 0, ""},
      {"-1:x", false, 0, ""},
      {":x", false, 0, ""},
      {"+:x", false, 0, ""},
      {"41234:", false, 0, ""},
      {"41234", false, 0, ""},
      {"41 234:x", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto got = parse_orvex_eden(c.value);
    ASSERT_EQ(got.has_value(), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(got->port, c.port) << c.value;
    EXPECT_EQ(got->token, c.token) << c.value;
  }
}

TEST(GameArray, ConvertsJsonValues) {
  struct Case {
    const char* json_text;
    std::string game;
  };
  const Case cases[] = {
      {R"("plain")", R"("plain")"},
      {R"("say \"hi\"")", R"("say ""hi""")"},
      {R"("ünï €")", "\"ünï €\""},
      {"true", "true"},
      {"false", "false"},
      {"null", R"("")"},
      {"2.5", "2.5"},
      {"2.500", "2.5"},
      {"3.0", "3"},
      {"-0.0", "0"},
      {"-7", "-7"},
      {"1e20", "100000000000000000000"},
      {"999999999999999", "999999999999999"},
      {"1e15", "1000000000000000"},
      {"0.1", "0.1"},
      {"-1.25e-3", "-0.00125"},
      {"123456.789", "123456.789"},
      {"1e300", "1" + std::string(300, '0')},
      {"5e-324", "0." + std::string(323, '0') + "5"},
      {"18446744073709551615", "18446744073709552000"},
      {"[]", "[]"},
      {R"([1,"a",[true,null]])", R"([1,"a",[true,""]])"},
      {"{}", "[]"},
      {R"({"b":1,"a":{"d":null,"c":[2]}})", R"([["a",[["c",[2]],["d",""]]],["b",1]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_game_value(json::parse(c.json_text)), c.game) << c.json_text;
}

TEST(GameArray, RefusesValuesNestedTooDeeply) {
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_EQ(to_game_value(json::parse(nested(200))), nested(200));
  EXPECT_EQ(to_game_value(json::parse(nested(100000))), std::nullopt);
  auto command = json::parse(R"({"cmd":"x","id":"l1"})");
  command["args"] = json::parse(nested(100000));
  EXPECT_EQ(command_to_game_text(command), std::nullopt);
  EXPECT_FALSE(nested_deeper_than(json::parse(nested(256)), kMaxDepth));
  EXPECT_TRUE(nested_deeper_than(json::parse(nested(257)), kMaxDepth));
}

TEST(GameArray, CommandsNeedStringIdAndCmd) {
  EXPECT_EQ(command_to_game_text(json::parse(R"({"args":{"b":2,"a":1},"cmd":"info","id":"l2"})")),
            R"(["l2","info",[["a",1],["b",2]]])");
  EXPECT_EQ(command_to_game_text(json::parse(R"({"cmd":"save","id":"l3"})")), R"(["l3","save",""])");
  EXPECT_EQ(command_to_game_text(json::parse(R"({"cmd":"x\"y","id":"l4","args":null})")),
            R"(["l4","x""y",""])");
  for (const char* bad : {R"({"cmd":"save"})", R"({"id":"l1"})", R"({"cmd":"save","id":7})",
                          R"({"cmd":1,"id":"l1"})", R"(["l1","save"])", R"("text")"})
    EXPECT_EQ(command_to_game_text(json::parse(bad)), std::nullopt) << bad;
}

TEST(ExportHelpers, UnquotesGameArguments) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"("abc")", "abc"},
      {R"(  "a ""quoted"" word"  )", R"(a "quoted" word)"},
      {R"("")", ""},
      {R"(")", R"(")"},
      {"  plain  ", "plain"},
      {R"({"k":1})", R"({"k":1})"},
      {R"("{""k"":1}")", R"({"k":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(unquote_argument(c.in), c.out) << c.in;
}

TEST(ExportHelpers, AnswersAreCutAtACharacterStart) {
  struct Case {
    int size;
    std::string answer;
    std::string written;
  };
  const Case cases[] = {
      {10, "short", "short"},
      {6, "exactly", "exact"},
      {4, "a\xC3\xA9z", "a\xC3\xA9"},
      {3, "a\xC3\xA9z", "a"},
      {2, "\xE2\x82\xAC", ""},
      {1, "anything", ""},
  };
  for (const auto& c : cases) {
    std::vector<char> buf(static_cast<std::size_t>(c.size) + 4, '#');
    write_answer(buf.data(), c.size, c.answer);
    EXPECT_EQ(std::string(buf.data()), c.written) << c.size;
    EXPECT_EQ(buf[static_cast<std::size_t>(c.size)], '#') << "wrote past the buffer, size " << c.size;
  }
  char untouched = '#';
  write_answer(&untouched, 0, "x");
  write_answer(&untouched, -5, "x");
  write_answer(nullptr, 10, "x");
  EXPECT_EQ(untouched, '#');
}

// The extension with the environment the test gives it and a fast retry.
std::unique_ptr<EdenExtension> make_extension(std::optional<std::string> env, bool text = true) {
  ExtensionOptions options;
  options.read_env = [env, text] {
    return env ? EnvValue{true, text, text ? *env : std::string()} : EnvValue{};
  };
  options.retry_delay = std::chrono::milliseconds(50);
  return std::make_unique<EdenExtension>(std::move(options));
}

std::string call(EdenExtension& ext, std::string_view fn, std::vector<std::string> args = {},
                 int capacity = 10240) {
  return ext.call(fn, args, capacity);
}

// Waits (generously) until "status" answers the wanted text.
bool status_becomes(EdenExtension& ext, const std::string& want) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (call(ext, "status") == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(EdenExtension, OffWithoutTheVariable) {
  for (bool present : {false, true}) {
    auto ext = present ? make_extension("41234:x", false) : make_extension(std::nullopt);
    EXPECT_EQ(call(*ext, "status"), "off");
    EXPECT_EQ(call(*ext, "poll"), "");
    EXPECT_EQ(call(*ext, "hello", {"{}"}), "ok");
    EXPECT_EQ(call(*ext, "result", {"l1", "{}"}), "ok");
    EXPECT_EQ(call(*ext, "version"), "0.1.0");
    EXPECT_EQ(call(*ext, "Status"), "");
    EXPECT_EQ(call(*ext, "unknown"), "");
  }
}

TEST(EdenExtension, UnreadableValueWaitsForever) {
  Listener bridge;
  for (std::string value : {std::to_string(bridge.port()), std::to_string(bridge.port()) + ":",
                            "-1:" + std::string("tok")}) {
    auto ext = make_extension(value);
    EXPECT_EQ(call(*ext, "status"), "waiting") << value;
  }
  EXPECT_FALSE(bridge.accept(300).valid());  // nobody tried to connect
}

class EdenLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ext_ = make_extension(" " + std::to_string(bridge_.port()) + ":tok:en ");
    EXPECT_EQ(call(*ext_, "version"), "0.1.0");  // the first call of any function starts the worker
    game_ = bridge_.accept();
    ASSERT_TRUE(game_.valid());
    ASSERT_EQ(game_.read_line(), R"({"token":"tok:en","version":"0.1.0"})"
                                 "\n");
    ASSERT_TRUE(status_becomes(*ext_, "connected"));
  }

  // Polls with the given capacity until a command is complete; checks every piece on the way.
  std::string poll_command(int capacity) {
    std::string joined;
    for (int i = 0; i < 100000; ++i) {
      auto piece = call(*ext_, "poll", {}, capacity);
      if (piece.empty()) return "<nothing waiting>";
      EXPECT_LE(piece.size(), static_cast<std::size_t>(capacity - 1));
      EXPECT_TRUE(orvex::is_valid_utf8(piece)) << "a piece split a character";
      joined += piece.substr(1);
      if (piece[0] == '=') return joined;
      EXPECT_EQ(piece[0], '+');
    }
    return "<no end>";
  }

  std::string wait_for_command(int capacity = 10240) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      auto cmd = poll_command(capacity);
      if (cmd != "<nothing waiting>") return cmd;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "<timed out>";
  }

  Listener bridge_;
  std::unique_ptr<EdenExtension> ext_;
  Peer game_;
};

TEST_F(EdenLink, CommandsReachThePollInPiecesThatKeepCharacters) {
  ASSERT_TRUE(game_.send(R"({"args":{"text":"Grüße aus Köln — 🙂 ende"},"cmd":"notify","id":"l5"})"
                         "\n"
                         "not json\n"
                         R"({"cmd":"save"})"
                         "\n"
                         R"({"args":{},"cmd":"save","id":"l6"})"
                         "\r\n"));
  const std::string want = R"(["l5","notify",[["text","Grüße aus Köln — 🙂 ende"]]])";
  for (int capacity : {10240, 8, 6}) {
    if (capacity != 10240) {
      ASSERT_TRUE(game_.send(R"({"args":{"text":"Grüße aus Köln — 🙂 ende"},"cmd":"notify","id":"l5"})"
                             "\n"));
    }
    EXPECT_EQ(wait_for_command(capacity), want) << capacity;
    if (capacity == 10240) {
      EXPECT_EQ(wait_for_command(), R"(["l6","save",[]])");
    }
  }
  EXPECT_EQ(call(*ext_, "poll"), "");
}

TEST_F(EdenLink, LinesWithAnythingAfterTheirValueAreIgnored) {
  ASSERT_TRUE(game_.send(std::string(R"({"cmd":"after a NUL","id":"l1"})") + std::string("\0{}\n", 4) +
                         std::string(R"({"cmd":"nul","id":"l2"})") + std::string(1, '\0') + "\n" +
                         "\xEF\xBB\xBF" R"({"cmd":"bom","id":"l3"})" "\n" +
                         R"({"cmd":"trailing","id":"l4"} x)" "\n" +
                         R"({"cmd":"kept","id":"l5"} )" "\n"));
  EXPECT_EQ(wait_for_command(), R"(["l5","kept",""])");
  EXPECT_EQ(call(*ext_, "poll"), "");
}

TEST_F(EdenLink, SmallestBuffersStillMakeProgress) {
  ASSERT_TRUE(game_.send(R"({"cmd":"ü","id":"l7"})"
                         "\n"));
  std::string joined;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    auto piece = call(*ext_, "poll", {}, 1);
    if (piece.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    joined += piece.substr(1);
    if (piece[0] == '=') break;
  }
  EXPECT_EQ(joined, R"(["l7","ü",""])");
}

TEST_F(EdenLink, HelloAndResultLinesGoToTheLauncher) {
  EXPECT_EQ(call(*ext_, "hello", {"not json"}), "ok");
  EXPECT_EQ(call(*ext_, "hello", {R"({"world":"Altis","mission":"m","path":"C:\\x","n":2.500})"}), "ok");
  EXPECT_EQ(game_.read_line(), R"({"hello":{"mission":"m","n":2.5,"path":"C:\\x","world":"Altis"}})"
                               "\n");

  EXPECT_EQ(call(*ext_, "result", {"l9", R"({"ok":true,"data":[1,"ü"]})"}), "ok");
  EXPECT_EQ(game_.read_line(), R"({"id":"l9","response":{"data":[1,"ü"],"ok":true}})"
                               "\n");

  EXPECT_EQ(call(*ext_, "result", {"l10", "{broken"}), "ok");
  auto line = json::parse(game_.read_line());
  EXPECT_EQ(line["id"], "l10");
  EXPECT_EQ(line["response"]["ok"], false);
  EXPECT_TRUE(line["response"]["error"].get<std::string>().starts_with(
      "the editor sent an answer that isn't JSON: "));
  EXPECT_NE(line["response"]["error"].get<std::string>().find("line 1, column"), std::string::npos);
  EXPECT_EQ(call(*ext_, "result", {"l11"}), "ok");  // a missing answer is empty text: not JSON
  EXPECT_EQ(json::parse(game_.read_line())["response"]["ok"], false);

  // Values nested too deeply for the game's stack: no hello, an error result.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(call(*ext_, "hello", {deep}), "ok");
  EXPECT_EQ(call(*ext_, "result", {"l12", deep}), "ok");
  line = json::parse(game_.read_line());
  EXPECT_EQ(line["id"], "l12");
  EXPECT_EQ(line["response"]["error"],
            "the editor sent an answer that isn't JSON: it nests deeper than 256 levels");
}

TEST_F(EdenLink, ReconnectsAfterTheLauncherDrops) {
  ASSERT_TRUE(game_.send(R"({"cmd":"kept","id":"l3"})"
                         "\n"));
  ASSERT_NE(wait_for_command(8), "<timed out>");
  ASSERT_TRUE(game_.send(R"({"cmd":"queued","id":"l4"})"
                         "\n"));
  // Wait until the command is queued, then drop the connection.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string first;
  while (first.empty() && std::chrono::steady_clock::now() < until) {
    first = call(*ext_, "poll", {}, 8);
    if (first.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(first[0], '+');
  // The launcher away until the hello below is dropped: a retry that connected first would
  // take it, however briefly the extension waited.
  bridge_.stop_listening();
  game_.close();
  ASSERT_TRUE(status_becomes(*ext_, "waiting"));
  EXPECT_EQ(call(*ext_, "hello", {"{}"}), "ok");  // dropped: nobody to send it to
  ASSERT_TRUE(bridge_.listen_again());

  auto again = bridge_.accept();
  ASSERT_TRUE(again.valid());
  EXPECT_EQ(again.read_line(), R"({"token":"tok:en","version":"0.1.0"})"
                               "\n");
  ASSERT_TRUE(status_becomes(*ext_, "connected"));
  // What was queued before the drop is still handed out.
  std::string rest = first.substr(1);
  for (;;) {
    auto piece = call(*ext_, "poll", {}, 8);
    ASSERT_FALSE(piece.empty());
    rest += piece.substr(1);
    if (piece[0] == '=') break;
  }
  EXPECT_EQ(rest, R"(["l4","queued",""])");
  EXPECT_EQ(call(*ext_, "hello", {"[1]"}), "ok");
  EXPECT_EQ(again.read_line(), "{\"hello\":[1]}\n");
}

// The most a connection's sender holds unsent: the kernel's largest send buffer.
std::size_t largest_send_buffer() {
  std::ifstream sizes("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0, initial = 0, most = 0;
  sizes >> least >> initial >> most;
  return std::max<std::size_t>(most, 4u << 20);
}

// A launcher slow to read holds the game's write up to the send time-out, as a blocking write
// does; the connection stays.
TEST(EdenExtension, AWriteWaitsForALauncherSlowToRead) {
  Listener bridge(64 << 10);
  ExtensionOptions options;
  options.read_env = [&] { return EnvValue{true, true, std::to_string(bridge.port()) + ":t"}; };
  options.retry_delay = std::chrono::milliseconds(50);
  EdenExtension ext(std::move(options));
  EXPECT_EQ(ext.call("version", {}, 100), "0.1.0");
  auto launcher = bridge.accept();
  ASSERT_TRUE(launcher.valid());
  launcher.read_line();
  ASSERT_TRUE(status_becomes(ext, "connected"));
  // More than the game's side (its largest send buffer) and the launcher's small one hold.
  const std::string text(largest_send_buffer() + (1u << 20), 'a');
  const std::string line = json{{"id", "l1"}, {"response", text}}.dump() + "\n";
  testing::ReleasableCall<std::string> answer([&] { return call(ext, "result", {"l1", json(text).dump()}); },
                                              [&] { launcher.close(); });
  // The write has begun (after the answer is read, which takes a while in a sanitizer's build);
  // the game's side fills up in moments and then waits for the launcher.
  ASSERT_FALSE(launcher.silent_for(60'000)) << "nothing was written";
  ASSERT_TRUE(answer.waits_for(std::chrono::milliseconds(300))) << "the write gave up on a launcher not reading yet";
  EXPECT_EQ(launcher.read_exactly(line.size(), static_cast<int>(testing::promptly().count() * 1000)), line);
  EXPECT_EQ(answer.within(testing::promptly()), "ok");
  EXPECT_EQ(call(ext, "status"), "connected");
}

TEST(EdenExtension, OverlongLineDropsTheConnection) {
  ExtensionOptions options;
  // The default cap is far larger; this instance proves the cap ends the connection.
  Listener bridge;
  options.read_env = [&] { return EnvValue{true, true, std::to_string(bridge.port()) + ":t"}; };
  options.retry_delay = std::chrono::milliseconds(50);
  options.max_line_bytes = 1000;
  EdenExtension ext(std::move(options));
  EXPECT_EQ(ext.call("version", {}, 100), "0.1.0");
  auto peer = bridge.accept();
  ASSERT_TRUE(peer.valid());
  peer.read_line();
  ASSERT_TRUE(status_becomes(ext, "connected"));
  ASSERT_TRUE(peer.send(R"({"cmd":"x","id":")" + std::string(2000, 'a') + "\"}\n"));
  EXPECT_TRUE(peer.closed_by_peer());
  EXPECT_TRUE(bridge.accept().valid());  // and it comes back
}

}  // namespace
}  // namespace orvex::eden_extension
