// The whole way of an editor command: eden_request on the launcher's bridge, the game's extension
// called through its exports as the game calls them, the editor polling the command in pieces and
// handing back its result, and the reply returned to the caller.
//
// The extension reads "ORVEX_EDEN" through the seam below instead of the process environment:
// the bridge's threads already run when its port and token are known, and setenv beside
// running threads is a data race.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eden/bridge.h"
#include "eden/fake_host.h"
#include "eden/game_peer.h"
#include "eden/relay.h"
#include "eden/request.h"
#include "eden_extension/environment.h"
#include "support/bounded.h"
#include "support/fake_panel.h"

extern "C" {
void RVExtension(char* output, int outputSize, const char* function);
int RVExtensionArgs(char* output, int outputSize, const char* function, const char** argv, int argc);
}

namespace {

std::mutex env_lock;
std::string env_value;  // guarded by env_lock; empty until the test knows the bridge

}  // namespace

namespace orvex::eden_extension {

EnvValue read_orvex_eden() {
  std::lock_guard lock(env_lock);
  if (env_value.empty()) return {};
  return EnvValue{true, true, env_value};
}

}  // namespace orvex::eden_extension

namespace orvex {
namespace {

using testing::eventually;

std::string call(const char* function, std::vector<const char*> args = {}, int size = 10240) {
  std::vector<char> out(static_cast<std::size_t>(size) + 1, '#');
  EXPECT_EQ(RVExtensionArgs(out.data(), size, function, args.data(), static_cast<int>(args.size())), 0);
  return std::string(out.data());
}

// What the editor's script does: poll until a whole command has arrived, in small pieces. The
// extension passes a command on as the bridge writes it.
std::string poll_command() {
  std::string command;
  auto until = std::chrono::steady_clock::now() + testing::promptly();
  while (std::chrono::steady_clock::now() < until) {
    auto piece = call("poll", {}, 8);
    if (piece.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    command += piece.substr(1);
    if (piece[0] == '=') return command;
  }
  return command;
}

// A request on a thread of its own; one still waiting when the test leaves is ended by closing
// the bridge.
using Asked = std::unique_ptr<testing::ReleasableCall<EdenValue>>;
Asked ask(EdenBridge& bridge, std::string command, EdenValue args) {
  return std::make_unique<testing::ReleasableCall<EdenValue>>(
      [&bridge, command, args] { return eden_request(bridge, command, args, std::chrono::seconds(60)); },
      [&bridge] { close_eden_bridge(bridge, std::chrono::milliseconds(0)); });
}

// The request's answer, which comes as soon as the extension has passed it on.
EdenValue answer(const Asked& asked) {
  auto v = asked->within(testing::promptly());
  if (v) return std::move(*v);
  ADD_FAILURE() << "the request went on after its answer was given";
  return "<still waiting>";
}

// The request id the command starts with, quoted as the game passes a text argument.
std::string quoted_id(const std::string& command) {
  auto end = command.find('"', 2);
  return command.size() > 2 && command.starts_with("[\"") && end != std::string::npos ? command.substr(1, end) : "";
}

TEST(EdenExtensionLoop, ARequestReachesTheEditorThroughTheExtensionAndItsAnswerComesBack) {
  auto bridge = open_eden_bridge();
  ASSERT_TRUE(bridge);
  EXPECT_EQ(eden_request(**bridge, "spawn", EdenValue::object(), std::chrono::seconds(5)),
            eden_error_reply(kEdenNotConnectedText));

  {
    std::lock_guard lock(env_lock);
    env_value = eden_env_value(**bridge);
  }
  char out[64];
  RVExtension(out, sizeof out, "version");  // the first call connects
  EXPECT_STREQ(out, "0.1.0");
  ASSERT_TRUE(eventually([] { return call("status") == "connected"; }));
  EXPECT_EQ(call("hello", {R"("{""world"":""Altis"",""mission"":""op""}")"}), "ok");
  ASSERT_TRUE(eventually([&] { return eden_bridge_state(**bridge) == EdenValue{{"mission", "op"}, {"world", "Altis"}}; }));

  const EdenValue args = {{"name", "Ärzte \"1\""}, {"pos", {1.5, 2, -3}}};
  auto reply = ask(**bridge, "spawn", args);
  const std::string command = poll_command();
  const std::string id = quoted_id(command);
  ASSERT_FALSE(id.empty()) << command;
  EXPECT_EQ(command, "[" + id + R"(,"spawn",[["name","Ärzte ""1"""],["pos",[1.5,2,-3]]]])");

  EXPECT_EQ(call("result", {id.c_str(), R"("{""ok"":true,""data"":{""spawned"":3}}")"}), "ok");
  ASSERT_EQ(answer(reply), eden_ok_reply(EdenValue{{"spawned", 3}}));

  // A second command gets a new id and an error answer travels the same way.
  auto second = ask(**bridge, "delete", EdenValue{{"what", "all"}});
  const std::string command2 = poll_command();
  const std::string id2 = quoted_id(command2);
  EXPECT_NE(id2, id);
  EXPECT_EQ(command2, "[" + id2 + R"(,"delete",[["what","all"]]])");
  EXPECT_EQ(call("result", {id2.c_str(), R"("{""ok"":false,""error"":""nothing selected""}")"}), "ok");
  ASSERT_EQ(answer(second), eden_error_reply("nothing selected"));
  EXPECT_EQ(call("poll"), "");

  // A job of the community's tools takes the same way: the relay polls it from the panel, the
  // editor answers through the extension, and the relay posts the result back.
  testing::FakePanel panel;
  auto host = std::make_shared<testing::FakeEdenHost>();
  host->sign_in(panel.base(), panel.token());
  panel.script("POST", "/eden/poll",
               testing::RouteScript{.status = 200, .body = R"({"id":"job-7","cmd":"spawn","args":{"n":1}})", .times = 1});
  eden_poll_once(host, *bridge);
  const std::string command3 = poll_command();
  const std::string id3 = quoted_id(command3);
  ASSERT_FALSE(id3.empty()) << command3;
  EXPECT_EQ(command3, "[" + id3 + R"(,"spawn",[["n",1]]])");
  EXPECT_EQ(call("result", {id3.c_str(), R"("{""ok"":true,""data"":7}")"}), "ok");
  ASSERT_TRUE(eventually([&] { return panel.requests_to("/eden/result").size() == 1; }));
  EXPECT_EQ(EdenValue::parse(panel.requests_to("/eden/result")[0].body),
            (EdenValue{{"id", "job-7"}, {"response", eden_ok_reply(EdenValue(7))}}));
}

}  // namespace
}  // namespace orvex
