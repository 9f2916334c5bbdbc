#pragma once
// The one-shot loopback listener that the browser comes back to after the sign-in page.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex {

class CallbackListener {
 public:
  // Binds 127.0.0.1 on a port the system chooses.
  static Result<CallbackListener> bind_loopback();

  CallbackListener(CallbackListener&& other) noexcept;
  CallbackListener& operator=(CallbackListener&& other) noexcept;
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;
  ~CallbackListener();

  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void close();

 private:
  CallbackListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

struct CallbackWaitLimits {
  std::chrono::milliseconds deadline{std::chrono::seconds(300)};
  std::chrono::milliseconds poll{100};
  // The most one connection may take to send its request line, in total.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(10)};
};

inline constexpr std::string_view kSignInTimedOutText = "timed out waiting for the sign-in to finish";
inline constexpr std::string_view kSignInMismatchText =
    "the sign-in response didn't match this sign-in; try again";

// The callback's "code" once a request with the expected state arrives; the cancelled error
// when `cancel` is set, the time-out error past the deadline, the mismatch error for any
// other callback.
Result<std::string> wait_for_sign_in_callback(CallbackListener& listener, std::string_view state,
                                              const std::atomic<bool>& cancel,
                                              const CallbackWaitLimits& limits = {});

bool callback_has_code(const std::map<std::string, std::string>& query);
// The query pairs of a request line that asks for "/callback" (between the first "?" and a
// "#"); none for a request of another path.
std::optional<std::map<std::string, std::string>> callback_request_query(std::string_view request_line);

// The listener's exact answers.
std::string callback_answer(bool signed_in);
std::string_view callback_not_found_answer();

}  // namespace orvex
