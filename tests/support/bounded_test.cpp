// The test support's own bounds: a call the test waits for, or leaves behind, never holds the
// test program past its bound, and what it throws reaches the test.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/bounded.h"
#include "support/child_said.h"
#include "support/detached.h"

namespace orvex::testing {
namespace {

using namespace std::chrono_literals;

// What a child's body returned and what it wrote on its standard error; nothing when it hadn't
// ended within `limit`.
struct ChildEnd {
  std::string returned;
  std::string error_text;
};
std::optional<ChildEnd> in_child(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) return ChildEnd{"no pipe", ""};
  auto said = said_by_child(
      [&] {
        ::dup2(errors[1], STDERR_FILENO);
        return body();
      },
      limit);
  ::close(errors[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(errors[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(errors[0]);
  if (!said) return std::nullopt;
  return ChildEnd{*said, text};
}

// A call held until its flag is set; a release that sets it frees the call, one that doesn't
// leaves it held.
TEST(ReleasableCall, AReleasedCallThatGoesOnEndsTheProgramAtItsBound) {
  struct Case {
    const char* what;
    bool release_frees;
    bool through_within;  // else the test leaves without taking the result
  };
  const Case cases[] = {
      {"freed, waited for", true, true},
      {"freed, left behind", true, false},
      {"deaf to its release, waited for", false, true},
      {"deaf to its release, left behind", false, false},
  };
  const std::string went_on = "the test went on";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A freed call ends within this however busy the machine; a deaf one never does, so its
    // bound can stay as the message names it.
    const std::chrono::milliseconds ends_after = c.release_frees ? stretched(200ms) : 200ms;
    auto ended = in_child(
        [&] {
          auto freed = std::make_shared<std::atomic<bool>>(false);
          {
            ReleasableCall<int> call(
                [freed] {
                  while (!*freed) std::this_thread::sleep_for(5ms);
                  return 1;
                },
                [freed, c] {
                  if (c.release_frees) *freed = true;
                },
                ends_after);
            if (c.through_within && call.within(50ms)) return std::string("the held call ended");
          }
          return went_on;
        },
        promptly());
    ASSERT_TRUE(ended) << "the test program waited on for the released call";
    if (c.release_frees) {
      EXPECT_EQ(ended->returned, went_on);
      EXPECT_EQ(ended->error_text, "");
    } else {
      EXPECT_EQ(ended->returned, "");
      EXPECT_EQ(ended->error_text,
                "a call was still running 200 ms after its release, which should have ended it; the test program "
                "ends here, as the call may still use what the test would let go\n");
    }
  }
}

TEST(ReleasableCall, WhatTheCallThrowsReachesTheTest) {
  ReleasableCall<int> call([]() -> int { throw std::runtime_error("the call failed"); }, [] {});
  try {
    call.within(promptly());
    ADD_FAILURE() << "nothing was thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the call failed");
  }
}

// A call left behind that throws: the test sees it through the future, and the program goes on.
TEST(RunDetached, WhatTheCallThrowsReachesTheTest) {
  struct Case {
    const char* what;
    std::function<std::future<int>()> start;
  };
  const Case cases[] = {
      {"a call with a value", [] { return run_detached([]() -> int { throw std::runtime_error("the call failed"); }); }},
      {"a call without one",
       [] {
         auto ended = run_detached([] { throw std::runtime_error("the call failed"); });
         return std::async(std::launch::deferred, [ended = std::move(ended)]() mutable {
           ended.get();
           return 0;
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ended = in_child(
        [&] {
          auto result = c.start();
          try {
            result.get();
          } catch (const std::runtime_error& e) {
            return std::string("thrown: ") + e.what();
          }
          return std::string("nothing thrown");
        },
        promptly());
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->returned, "thrown: the call failed") << ended->error_text;
  }
}

// A bound stretches with the build's sanitizer and with the load past the processors, and never
// shrinks: an idle machine's plain build keeps the bound a fault must fail within.
TEST(Bounds, StretchWithTheSanitizerAndTheLoad) {
  const struct {
    const char* what;
    double load;
    long processors;
    double factor;  // times the sanitizer's slowdown
  } cases[] = {
      {"idle", 0.0, 8, 1.0},
      {"as many tasks as processors", 8.0, 8, 1.0},
      {"twice as many", 16.0, 8, 2.0},
      {"load 26 on two processors", 26.0, 2, 13.0},
      {"no processor count", 3.0, -1, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(pace_factor(c.load, c.processors), c.factor * kSanitizerSlowdown);
  }
  EXPECT_GE(stretched(1500ms), 1500ms);
  EXPECT_GE(promptly(), 3s);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_GT(kSanitizerSlowdown, 1.0);
#endif
}

}  // namespace
}  // namespace orvex::testing
