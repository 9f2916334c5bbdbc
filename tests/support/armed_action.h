#pragma once
// One action armed for a name, run once when a call taken over by a test program meets that name:
// what the hooks staging a race around a libc call share.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace orvex::testing {

class ArmedAction {
 public:
  void arm(std::string name, std::function<void()> action) {
    std::lock_guard guard(lock_);
    name_ = std::move(name);
    action_ = std::move(action);
    ran_ = false;
  }

  bool ran() {
    std::lock_guard guard(lock_);
    return ran_;
  }

  // Runs the action if one is armed and `meets(name)` holds, outside the lock, as the action
  // itself touches the files and so calls the hook again.
  template <class Meets>
  void run_if(Meets meets) {
    std::function<void()> action;
    {
      std::lock_guard guard(lock_);
      if (action_ && meets(std::string_view(name_))) {
        action = std::exchange(action_, nullptr);
        ran_ = true;
      }
    }
    if (action) action();
  }

 private:
  std::mutex lock_;
  std::string name_;
  std::function<void()> action_;
  bool ran_ = false;
};

}  // namespace orvex::testing
