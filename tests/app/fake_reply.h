#pragma once
// A reply channel that records the one answer and lets a test wait for it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/shell_api.h"
#include "support/bounded.h"

namespace orvex::testing {

struct Answer {
  enum class Kind { ok, error, framework_error } kind;
  std::string text;
};

// How long a command doing real work against a test's fakes (a sync, an install) may take,
// stretched for this build and load.
inline std::chrono::seconds command_patience() { return stretched(std::chrono::seconds(60)); }

class FakeReply : public CommandReply {
 public:
  void ok(std::string json_text) override { put({Answer::Kind::ok, std::move(json_text)}); }
  void error(std::string json) override { put({Answer::Kind::error, std::move(json)}); }
  void framework_error(std::string text) override { put({Answer::Kind::framework_error, std::move(text)}); }

  // Waits for the answer for at most `limit`: testing::promptly() for a command that answers at
  // once, command_patience() for one doing real work.
  std::optional<Answer> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
    return answer_;
  }
  int answers() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void put(Answer a) {
    {
      std::lock_guard lock(mutex_);
      ++count_;
      if (!answer_) answer_ = std::move(a);
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

inline CommandCall make_call(std::string name, std::string_view args_json, std::shared_ptr<FakeReply> reply) {
  auto v = json::parse(args_json);
  return CommandCall{std::move(name), v ? std::move(*v) : json::Value{}, std::move(reply)};
}

}  // namespace orvex::testing
