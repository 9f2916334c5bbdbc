#pragma once
// A window double that keeps every event, safe to call from any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ui_host.h"

namespace orvex::testing {

class RecordingUi : public UiHost {
 public:
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::string(payload));
    changed_.notify_all();
  }
  bool bring_main_window_forward() override { return false; }
  bool has_main_window() override { return false; }
  void run_on_main(std::function<void()> fn) override { fn(); }

  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool wait_for_events(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace orvex::testing
