#pragma once
// A raw loopback peer for the modules' tests: plain BSD sockets, independent of the modules' own
// socket layer, with generous waits so a loaded machine doesn't make them flaky.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::testing {

inline constexpr int kPeerWaitMs = 10000;

class Peer {
 public:
  explicit Peer(int fd = -1) : fd_(fd) {}
  Peer(Peer&& o) noexcept : fd_(o.fd_), buffered_(std::move(o.buffered_)) { o.fd_ = -1; }
  Peer& operator=(Peer&& o) noexcept {
    std::swap(fd_, o.fd_);
    std::swap(buffered_, o.buffered_);
    return *this;
  }
  ~Peer() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool valid() const { return fd_ >= 0; }

  static Peer connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return Peer();
    }
    return Peer(fd);
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `n` bytes are buffered or the stream ends / the wait runs out.
  std::string read_exactly(std::size_t n, int wait_ms = kPeerWaitMs) {
    while (buffered_.size() < n && fill(wait_ms)) {}
    std::string out = buffered_.substr(0, n);
    buffered_.erase(0, out.size());
    return out;
  }

  // A line with its LF; what is there when the stream ends; "" when nothing came in time.
  std::string read_line(int wait_ms = kPeerWaitMs) {
    for (;;) {
      auto lf = buffered_.find('\n');
      if (lf != std::string::npos) {
        std::string out = buffered_.substr(0, lf + 1);
        buffered_.erase(0, lf + 1);
        return out;
      }
      if (!fill(wait_ms)) {
        std::string out = std::move(buffered_);
        buffered_.clear();
        return out;
      }
    }
  }

  // True when the other side closed within the wait and sent nothing more: an end of stream,
  // or a reset when it closed with our bytes unread.
  bool closed_by_peer(int wait_ms = kPeerWaitMs) {
    if (!buffered_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }

  // True when nothing arrives within the wait (the other side is silent but may still be there).
  bool silent_for(int wait_ms) {
    pollfd p{fd_, POLLIN, 0};
    return buffered_.empty() && ::poll(&p, 1, wait_ms) == 0;
  }

 private:
  bool fill(int wait_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string buffered_;
};

// A listener on 127.0.0.1 at a port the system chooses; `receive_buffer` bytes, when given, cap
// what its connections take in before the other side's writes wait.
class Listener {
 public:
  explicit Listener(int receive_buffer = 0) : receive_buffer_(receive_buffer) { open(0); }
  ~Listener() { stop_listening(); }
  std::uint16_t port() const { return port_; }
  Peer accept(int wait_ms = kPeerWaitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return Peer();
    return Peer(::accept(fd_, nullptr, nullptr));
  }
  // Connections to the port are refused until `listen_again`, so a state that lasts until the
  // other side's next connect holds however slow the test is; accepted connections stay.
  void stop_listening() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Listens again at the same port; false when the port couldn't be taken back.
  bool listen_again() { return fd_ >= 0 || open(port_); }

 private:
  bool open(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (receive_buffer_ > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, sizeof receive_buffer_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
      stop_listening();
      return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    return true;
  }
  int fd_ = -1;
  int receive_buffer_;
  std::uint16_t port_ = 0;
};

}  // namespace orvex::testing
