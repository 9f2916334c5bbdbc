// The extension's exports as the game calls them, against a scripted bridge on a loopback port.
// The module's state lives for the process: only one test here makes the first call.

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "modules/test_peer.h"

extern "C" {
void RVExtensionVersion(char* output, int outputSize);
void RVExtension(char* output, int outputSize, const char* function);
int RVExtensionArgs(char* output, int outputSize, const char* function, const char** argv, int argc);
}

namespace {

using orvex::testing::Listener;
using orvex::testing::Peer;

std::string call(const char* function, std::vector<const char*> args = {}, int size = 10240) {
  std::vector<char> out(static_cast<std::size_t>(size) + 1, '#');
  int rc = RVExtensionArgs(out.data(), size, function, args.data(), static_cast<int>(args.size()));
  EXPECT_EQ(rc, 0);
  return std::string(out.data());
}

TEST(Exports, VersionBanner) {
  char out[64];
  RVExtensionVersion(out, sizeof out);
  EXPECT_STREQ(out, "Orvex Eden bridge 0.1.0");
  RVExtensionVersion(out, 6);
  EXPECT_STREQ(out, "Orvex");
  RVExtensionVersion(nullptr, 10);
}

// The whole loop: a launcher command through the bridge to the extension's queue, polled in
// pieces by the editor, its answer back through the extension as a result line.
TEST(Exports, FullLoopWithAScriptedEditor) {
  Listener bridge;
  std::string env = std::to_string(bridge.port()) + ":0123abcd";
  ::setenv("ORVEX_EDEN", env.c_str(), 1);

  char out[64];
  RVExtension(out, sizeof out, "version");  // the first call starts the connection
  EXPECT_STREQ(out, "0.1.0");
  Peer game = bridge.accept();
  ASSERT_TRUE(game.valid());
  auto token_line = nlohmann::json::parse(game.read_line());
  EXPECT_EQ(token_line, (nlohmann::json{{"token", "0123abcd"}, {"version", "0.1.0"}}));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (call("status") != "connected" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(call("status"), "connected");

  // The editor says hello with a quoted game string, as callExtension passes it.
  EXPECT_EQ(call("hello", {R"(  "{""world"":""Stratis"",""mission"":""op"",""path"":""p""}" )"}), "ok");
  EXPECT_EQ(game.read_line(), R"({"hello":{"mission":"op","path":"p","world":"Stratis"}})"
                              "\n");

  ASSERT_TRUE(game.send(R"({"args":{"name":"Alpha \"1\"","pos":[1.5,2,-3]},"cmd":"spawn","id":"l2"})"
                        "\n"));
  std::string command;
  until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    auto piece = call("poll", {}, 16);
    if (piece.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    ASSERT_LE(piece.size(), 15u);
    command += piece.substr(1);
    if (piece[0] == '=') break;
  }
  EXPECT_EQ(command, R"(["l2","spawn",[["name","Alpha ""1"""],["pos",[1.5,2,-3]]]])");

  EXPECT_EQ(call("result", {"\"l2\"", R"("{""ok"":true,""data"":{""spawned"":3}}")", "\"ignored\""}),
            "ok");
  EXPECT_EQ(game.read_line(), R"({"id":"l2","response":{"data":{"spawned":3},"ok":true}})"
                              "\n");
  EXPECT_EQ(call("poll"), "");
  RVExtension(out, sizeof out, "poll");
  EXPECT_STREQ(out, "");
  EXPECT_EQ(call("nothing", {"\"x\""}), "");
  EXPECT_EQ(call("\xff"), "");
  EXPECT_EQ(RVExtensionArgs(nullptr, 0, "status", nullptr, 0), 0);
}

}  // namespace
