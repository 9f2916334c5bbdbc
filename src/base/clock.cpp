#include "base/clock.h"

#include <thread>

namespace orvex {
namespace {

class SystemClock final : public Clock {
 public:
  Monotonic monotonic_now() override { return std::chrono::steady_clock::now(); }
  Wall wall_now() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace orvex
