#pragma once
// A game connected to the bridge that answers each command with what the test's script says.

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "eden/bridge.h"
#include "eden/game_peer.h"

namespace orvex::testing {

class ScriptedEditor {
 public:
  using Script = std::function<EdenValue(const std::string& cmd, const EdenValue& args)>;

  ScriptedEditor(EdenBridge& bridge, Script script) : peer_(bridge.port), script_(std::move(script)) {
    // The editor is current once the bridge keeps its own "hello".
    static std::atomic<int> editors{0};
    EdenValue hello = {{"scripted_editor", ++editors}};
    peer_.send_line(R"({"token":")" + bridge.token + "\"}");
    peer_.send_line(eden_json_text(EdenValue{{"hello", hello}}));
    // A bridge a failed step of the test closed keeps nothing; the test's next step says so.
    EXPECT_TRUE(eventually([&] { return eden_bridge_closed(bridge) || eden_bridge_state(bridge) == hello; }))
        << "the bridge didn't keep the hello";
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedEditor() {
    ::shutdown(peer_.fd(), SHUT_RDWR);
    thread_.join();
  }

  // The commands received so far, oldest first.
  std::vector<EdenValue> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void run() {
    for (;;) {
      auto line = peer_.wait_line();  // ended by the destructor's shutdown
      if (!line) return;
      EdenValue command = EdenValue::parse(*line);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(command);
      }
      EdenValue answer = script_(command["cmd"], command["args"]);
      peer_.send_line(eden_json_text(EdenValue{{"id", command["id"]}, {"response", answer}}));
    }
  }

  GamePeer peer_;
  Script script_;
  std::mutex mutex_;
  std::vector<EdenValue> received_;
  std::thread thread_;
};

}  // namespace orvex::testing
