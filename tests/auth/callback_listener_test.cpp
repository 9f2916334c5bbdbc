#include "auth/callback_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "support/bounded.h"
#include "support/loopback.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// Plays the browser: sends raw bytes, then reads the answer to the end.
std::string browse(uint16_t port, std::string_view request, bool half_close = false) {
  return testing::raw_exchange(port, request, half_close);
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

// A local client that sends a byte now and then and never ends its line.
class Trickle {
 public:
  explicit Trickle(uint16_t port) {
    thread_ = std::thread([this, port] {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        while (!stop_.load()) {
          if (::send(fd, "G", 1, MSG_NOSIGNAL) == 1) ++sent_;
          std::this_thread::sleep_for(20ms);
        }
      }
      ::close(fd);
    });
  }
  ~Trickle() {
    stop();
    thread_.join();
  }
  // Hangs up: the listener's read of this connection ends at the end of the stream.
  void stop() { stop_ = true; }
  // Returns once a few bytes went out, so the connection has reached the listener's queue.
  void wait_until_sending() {
    while (sent_.load() < 5 && !stop_.load()) std::this_thread::sleep_for(10ms);
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

struct Waiting {
  explicit Waiting(CallbackListener l) : listener(std::move(l)) {}
  CallbackListener listener;
  std::atomic<bool> cancel{false};
  std::optional<Trickle> slow;  // a slow client, when the test starts one
  // A wait still running when the test leaves is cancelled, its port shut and its slow client
  // hung up, so it ends.
  std::optional<testing::ReleasableCall<Result<std::string>>> result;

  void start_slow_client() { slow.emplace(listener.port()); }

  // The wait's outcome, or a failure when it goes on past `limit`: by default an outcome that
  // comes at once, or at the wait's next look at its cancel flag.
  Result<std::string> outcome(std::chrono::milliseconds limit = testing::promptly()) {
    auto r = result->within(limit);
    if (r) return std::move(*r);
    ADD_FAILURE() << "the wait went on past " << limit.count() << " ms";
    return fail(std::string("still waiting"));
  }
};

std::unique_ptr<Waiting> start_wait(std::string state, CallbackWaitLimits limits = {}) {
  auto l = CallbackListener::bind_loopback();
  EXPECT_TRUE(l);
  auto w = std::make_unique<Waiting>(std::move(*l));
  w->result.emplace([w = w.get(), state, limits] {
    return wait_for_sign_in_callback(w->listener, state, w->cancel, limits);
  }, [w = w.get()] {
    w->cancel = true;
    ::shutdown(w->listener.fd(), SHUT_RDWR);
    if (w->slow) w->slow->stop();
  });
  return w;
}

TEST(CallbackAnswers, AreExact) {
  std::string ok = callback_answer(true);
  std::string failed = callback_answer(false);
  auto body_of = [](const std::string& a) { return a.substr(a.find("\r\n\r\n") + 4); };
  EXPECT_EQ(body_of(ok).size(), 375u);
  EXPECT_EQ(body_of(failed).size(), 362u);
  EXPECT_TRUE(ok.starts_with(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 375\r\n"
      "Connection: close\r\n\r\n<!doctype html><meta charset=utf-8><title>Orvex Launcher</title>"));
  EXPECT_TRUE(ok.ends_with(
      "<h1>Signed in</h1><p>You can close this window and return to the launcher.</p></div>"));
  EXPECT_TRUE(failed.ends_with("<h1>Sign-in failed</h1><p>Please try again from the launcher.</p></div>"));
  EXPECT_EQ(callback_not_found_answer().size(), 64u);
}

TEST(CallbackWait, GoodCallbackAfterOtherRequests) {
  auto w = start_wait("S1");
  uint16_t port = w->listener.port();
  // A page icon, a one-word line, an empty line: 404 each, and the wait goes on.
  EXPECT_EQ(browse(port, get("/favicon.ico")), callback_not_found_answer());
  EXPECT_EQ(browse(port, "GET\r\n"), callback_not_found_answer());
  EXPECT_EQ(browse(port, "\r\n"), callback_not_found_answer());
  // Not UTF-8: closed without an answer.
  EXPECT_EQ(browse(port, "GET /callback?\xff HTTP/1.1\r\n"), "");
  // A POST to /callbackfoo with the last state matching and an empty code counts.
  EXPECT_EQ(browse(port, "POST /callbackfoo?state=X&code=&state=S1 HTTP/1.1\r\n\r\n"),
            callback_answer(true));
  auto r = w->outcome();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, "");
}

TEST(CallbackWait, CodeIsDecoded) {
  auto w = start_wait("S");
  EXPECT_EQ(browse(w->listener.port(), get("/callback?code=a%2Bb+c&state=S#frag")),
            callback_answer(true));
  auto r = w->outcome();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "a+b c");
}

TEST(CallbackWait, MismatchesFailTheWait) {
  for (std::string target : {"/callback?code=c&state=wrong", "/callback?code=c", "/callback?state=S&error=denied",
                             "/callback?code=c&state=S2", "/callback?code=c&state=s"}) {
    auto w = start_wait("S");
    EXPECT_EQ(browse(w->listener.port(), get(target)), callback_answer(false)) << target;
    auto r = w->outcome();
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().full_text(), kSignInMismatchText);
  }
}

TEST(CallbackWait, CancelEndsTheWait) {
  auto w = start_wait("S");
  EXPECT_TRUE(w->result->waits_for(200ms));
  w->cancel = true;
  auto r = w->outcome();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
}

TEST(CallbackWait, DeadlineEndsTheWait) {
  CallbackWaitLimits limits;
  limits.deadline = 300ms;
  auto w = start_wait("S", limits);
  auto r = w->outcome(limits.deadline + testing::promptly());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), kSignInTimedOutText);
  EXPECT_FALSE(r.error().is_cancelled());
}

TEST(CallbackWait, SilentConnectionIsDroppedAndTheWaitGoesOn) {
  CallbackWaitLimits limits;
  limits.read_timeout = 300ms;
  auto w = start_wait("S", limits);
  uint16_t port = w->listener.port();
  // Connects and says nothing until the listener gives up on it.
  EXPECT_EQ(browse(port, ""), "");
  EXPECT_EQ(browse(port, get("/callback?state=S&code=k")), callback_answer(true));
  auto r = w->outcome();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "k");
}

TEST(CallbackWait, LineWithoutLineFeedEndsAtTheStreamEnd) {
  auto w = start_wait("S");
  EXPECT_EQ(browse(w->listener.port(), "GET /callback?state=S&code=z", /*half_close=*/true),
            callback_answer(true));
  auto r = w->outcome();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "z");
}

// Whether the listener has taken every connection waiting for it.
bool nothing_waits_to_be_taken(const CallbackListener& listener) {
  return testing::waiting_to_be_accepted(listener.fd()) == 0;
}

TEST(CallbackWait, CancelEndsTheWaitWhileASlowClientIsRead) {
  auto w = start_wait("S");
  w->start_slow_client();
  w->slow->wait_until_sending();
  // The cancel lands while the slow client is read, long before the read's own budget ends it.
  ASSERT_TRUE(testing::holds_within(testing::promptly(), [&] { return nothing_waits_to_be_taken(w->listener); }))
      << "the listener never took the slow client";
  w->cancel = true;
  auto r = w->outcome();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
}

TEST(CallbackWait, ASlowClientIsDroppedAfterItsBudgetAndTheWaitGoesOn) {
  CallbackWaitLimits limits;
  limits.read_timeout = 300ms;
  auto w = start_wait("S", limits);
  w->start_slow_client();
  w->slow->wait_until_sending();
  // Answered once the listener has given up on the slow client.
  ASSERT_EQ(browse(w->listener.port(), get("/callback?state=S&code=k")), callback_answer(true));
  auto r = w->outcome();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "k");
}

}  // namespace
}  // namespace orvex
