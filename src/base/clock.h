#pragma once
// Injectable clocks and sleeper, so loops with long pauses can be tested quickly.

#include <chrono>
#include <memory>

namespace orvex {

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Monotonic monotonic_now() = 0;
  virtual Wall wall_now() = 0;
  // Sleeps the whole duration (resuming after interruptions).
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The real clocks.
Clock& system_clock();

}  // namespace orvex
