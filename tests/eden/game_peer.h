#pragma once
// A game-side client of the bridge, driven by hand over a real loopback socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/bounded.h"

namespace orvex::testing {

// For a step that is work in proportion to a large input (a draft of many mebibytes unpacked)
// rather than a wait, stretched for this build and load as the other bounds are.
inline std::chrono::seconds large_work() { return stretched(std::chrono::seconds(20)); }

class GamePeer {
 public:
  // Connects `bound` when given (a socket already bound, so its port is known beforehand).
  explicit GamePeer(uint16_t port, int bound = -1) {
    fd_ = bound >= 0 ? bound : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  GamePeer(const GamePeer&) = delete;
  GamePeer& operator=(const GamePeer&) = delete;
  ~GamePeer() { close(); }

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  void send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  void send_line(std::string_view line) { send(std::string(line) + "\n"); }

  // The next line without its LF; none when the bridge closed the connection or no line came
  // within `within`. The bridge writes a line as it is asked to, so the default is short.
  std::optional<std::string> read_line(std::chrono::milliseconds within = promptly()) {
    return read_line_until(std::chrono::steady_clock::now() + within);
  }

  // The next line, however long it takes; none when the connection ends. For a peer that waits
  // on its own thread until the test shuts its socket down.
  std::optional<std::string> wait_line() { return read_line_until(std::chrono::steady_clock::time_point::max()); }

  // True when the bridge closed the connection without sending anything within `within`.
  bool closed_silently(std::chrono::milliseconds within = promptly()) {
    auto deadline = std::chrono::steady_clock::now() + within;
    if (!wait_readable(deadline)) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;  // an unread rest makes the close a reset
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::optional<std::string> read_line_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (auto lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      if (!wait_readable(deadline)) return std::nullopt;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  // Without an end (the time point's maximum) it waits as long as the socket stays quiet.
  bool wait_readable(std::chrono::steady_clock::time_point deadline) {
    const bool endless = deadline == std::chrono::steady_clock::time_point::max();
    for (;;) {
      auto left = endless ? std::chrono::milliseconds(-1)
                          : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!endless && left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, endless ? -1 : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
      if (r > 0) return true;
      if (r == 0) return false;
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// Waits until the condition holds, up to `limit`; the result is the condition's. The default is
// for what the code does at once; a caller waiting on one of the code's own limits passes it.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = promptly()) {
  return holds_within(limit, condition);
}

}  // namespace orvex::testing
