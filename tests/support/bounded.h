#pragma once
// Bounds for tests that wait on something the code under test should end (a Cancel, a stop, a
// lock given back). When that code breaks, the wait must fail the test within its bound, and
// whatever the test holds (a stalled reply, a lent budget) must be let go so the test's own
// threads and destructors can finish instead of hanging the program.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace orvex::testing {

// How many times slower the code under test runs in this build: the sanitizers check every
// access (ThreadSanitizer every one between threads as well) and take their locks for it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define ORVEX_TESTS_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(__SANITIZE_THREAD__)
#define ORVEX_TESTS_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(ORVEX_TESTS_THREAD_SANITIZER)
inline constexpr double kSanitizerSlowdown = 4;
#elif defined(__SANITIZE_ADDRESS__) || defined(ORVEX_TESTS_ADDRESS_SANITIZER)
inline constexpr double kSanitizerSlowdown = 2;
#else
inline constexpr double kSanitizerSlowdown = 1;
#endif

// How many times longer a step takes than on an idle machine in a plain build: the sanitizer's
// slowdown, times how far the runnable tasks (`load`, the one-minute load average) outnumber the
// `processors`, as each then waits its turn.
inline double pace_factor(double load, long processors) {
  return kSanitizerSlowdown * std::max(1.0, load / static_cast<double>(std::max(1L, processors)));
}

// The same for this program on this machine, as it is now.
inline double pace_factor() {
  double load[1] = {0};
  if (::getloadavg(load, 1) != 1) load[0] = 0;
  return pace_factor(load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
}

// A bound that holds for a step on an idle machine in a plain build, stretched for this build
// and this machine's load; in a plain build on an idle machine it is the bound itself, so a wait
// for a step that never comes still fails within it there.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> stretched(std::chrono::duration<Rep, Period> bound) {
  return std::chrono::ceil<std::chrono::duration<Rep, Period>>(bound * pace_factor());
}

// How long a step the code takes at once, or at its next look at a flag (a Cancel, a stop, a
// guard already taken), may take. Such a wait bounded by this fails within seconds when the step
// doesn't come; a wait that ends at one of the code's own limits is bounded by that limit plus
// this. Stretched by the load when the test takes it: a test program runs for minutes while the
// machine's load comes and goes, and a bound read as the program started fits neither.
inline std::chrono::seconds promptly() { return stretched(std::chrono::seconds(3)); }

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

// How long a released call may take to end: a release frees its call at once (a stall let go, a
// flag set), which then ends within this, stretched as promptly() is.
inline std::chrono::seconds released_call_ends() { return stretched(std::chrono::seconds(10)); }

// A blocking call run on a thread of its own. A test that leaves before taking the result (a
// failed ASSERT, a call that didn't end in time) releases it first, so the thread's end is
// never waited for while the call is still held. A call its release doesn't end may still use
// what the test is about to let go: the test program ends there, saying so, rather than hang.
template <class T>
class ReleasableCall {
 public:
  template <class Call>
  ReleasableCall(Call call, std::function<void()> release,
                 std::chrono::milliseconds ends_after_release = released_call_ends())
      : release_(std::move(release)), ends_after_release_(ends_after_release), state_(std::make_shared<State>()) {
    // Detached, so that nothing waits for the thread itself; it holds only the shared state once
    // the call is done.
    std::thread([state = state_, call = std::move(call)]() mutable {
      std::optional<T> value;
      std::exception_ptr error;
      try {
        Call mine = std::move(call);
        value.emplace(mine());
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(state->mutex);
      state->value = std::move(value);
      state->error = error;
      state->done = true;
      state->ended.notify_all();
    }).detach();
  }
  ReleasableCall(const ReleasableCall&) = delete;
  ReleasableCall& operator=(const ReleasableCall&) = delete;
  ~ReleasableCall() {
    if (!ended_within(std::chrono::milliseconds(0))) release_and_let_end();
  }

  // Whether the call is still running after `d` (a call that must wait).
  bool waits_for(std::chrono::milliseconds d) { return !ended_within(d); }

  // The call's result if it ends within `limit`; otherwise nothing, after releasing it and
  // letting it end. What the call threw is thrown here.
  std::optional<T> within(std::chrono::milliseconds limit) {
    if (!ended_within(limit)) {
      release_and_let_end();
      (void)take();
      return std::nullopt;
    }
    return take();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
  };

  bool ended_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, limit, [&] { return state_->done; });
  }

  void release_and_let_end() {
    release_();
    if (ended_within(ends_after_release_)) return;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "a call was still running %lld ms after its release, which should have ended it; the test program "
                 "ends here, as the call may still use what the test would let go\n",
                 static_cast<long long>(ends_after_release_.count()));
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }

  std::optional<T> take() {
    std::lock_guard lock(state_->mutex);
    if (state_->error) std::rethrow_exception(state_->error);
    return std::move(state_->value);
  }

  std::function<void()> release_;
  std::chrono::milliseconds ends_after_release_;
  std::shared_ptr<State> state_;
};

}  // namespace orvex::testing
