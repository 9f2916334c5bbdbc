#pragma once
// Bounds for tests that wait on something the code under test should end (a Cancel, a stop, a
// lock given back). When that code breaks, the wait must fail the test within its bound, and
// whatever the test holds (a stalled reply, a lent budget) must be let go so the test's own
// threads and destructors can finish instead of hanging the program.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace orvex::testing {

// How long a step the code takes at once, or at its next look at a flag (a Cancel, a stop, a
// guard already taken), may take on a loaded two-core machine running a sanitizer build. Such a
// wait bounded by this fails within seconds when the step doesn't come; a wait that ends at one
// of the code's own limits is bounded by that limit plus this.
inline constexpr std::chrono::seconds kPromptly{3};

// Waits until `condition` holds, looking every few milliseconds, for at most `limit`; the
// condition's last answer.
inline bool holds_within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A std::latch whose waits are bounded. A wait that runs out breaks it: every wait after that
// fails at once, so a fault that keeps the count from being reached costs the test one bound,
// not one for each thread that waits. Tasks that may outlive a failed test hold it shared.
class BoundedLatch {
 public:
  explicit BoundedLatch(std::ptrdiff_t count) : count_(count) {}
  BoundedLatch(const BoundedLatch&) = delete;
  BoundedLatch& operator=(const BoundedLatch&) = delete;

  void count_down() {
    std::lock_guard lock(mutex_);
    if (count_ > 0 && --count_ == 0) reached_.notify_all();
  }
  // Whether the count reached zero within `limit` (and no earlier wait ran out).
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!reached_.wait_for(lock, limit, [&] { return count_ == 0 || broken_; })) {
      broken_ = true;
      reached_.notify_all();
    }
    return count_ == 0;
  }
  bool arrive_and_wait(std::chrono::milliseconds limit) {
    count_down();
    return wait(limit);
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::ptrdiff_t count_;
  bool broken_ = false;
};

// Runs `release` once `limit` has passed, unless the guard is gone first. For a blocking call
// made on the test's own thread: the release is what lets it return, and `fired()` says the
// call had to be freed.
class ReleaseAfter {
 public:
  ReleaseAfter(std::chrono::milliseconds limit, std::function<void()> release)
      : thread_([this, limit, release = std::move(release)](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          if (wake_.wait_for(lock, stop, limit, [] { return false; }) || stop.stop_requested()) return;
          fired_ = true;
          lock.unlock();
          release();
        }) {}
  ReleaseAfter(const ReleaseAfter&) = delete;
  ReleaseAfter& operator=(const ReleaseAfter&) = delete;
  ~ReleaseAfter() { dismiss(); }

  // Ends the guard; the release doesn't run after this returns.
  void dismiss() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool fired_ = false;
  std::jthread thread_;  // last: it reads the members above
};

// A blocking call run on a thread of its own. A test that leaves before taking the result (a
// failed ASSERT, a call that didn't end in time) releases it first, so the thread's end is
// never waited for while the call is still held.
template <class T>
class ReleasableCall {
 public:
  template <class Call>
  ReleasableCall(Call call, std::function<void()> release)
      : release_(std::move(release)), future_(std::async(std::launch::async, std::move(call))) {}
  ReleasableCall(const ReleasableCall&) = delete;
  ReleasableCall& operator=(const ReleasableCall&) = delete;
  ~ReleasableCall() {
    if (future_.valid() && future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) release_();
  }

  // Whether the call is still running after `d` (a call that must wait).
  bool waits_for(std::chrono::milliseconds d) { return future_.wait_for(d) == std::future_status::timeout; }

  // The call's result if it ends within `limit`; otherwise nothing, after releasing it and
  // letting it end.
  std::optional<T> within(std::chrono::milliseconds limit) {
    if (future_.wait_for(limit) != std::future_status::ready) {
      release_();
      future_.wait();
      future_.get();
      return std::nullopt;
    }
    return future_.get();
  }

 private:
  std::function<void()> release_;
  std::future<T> future_;
};

}  // namespace orvex::testing
