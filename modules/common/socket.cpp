#include "common/socket.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace orvex::modules {
namespace {

#ifdef _WIN32
SOCKET raw(NativeSocket s) { return static_cast<SOCKET>(s); }
#else
int raw(NativeSocket s) { return s; }
#endif

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

std::optional<Socket> new_tcp_socket() {
#ifdef _WIN32
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::nullopt;
  return Socket(static_cast<NativeSocket>(s));
#else
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  return Socket(s);
#endif
}

}  // namespace

NativeSocket Socket::invalid_value() {
#ifdef _WIN32
  return static_cast<NativeSocket>(INVALID_SOCKET);
#else
  return -1;
#endif
}

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    s_ = o.release();
  }
  return *this;
}

bool Socket::valid() const { return s_ != invalid_value(); }

NativeSocket Socket::release() {
  NativeSocket s = s_;
  s_ = invalid_value();
  return s;
}

void Socket::close() {
  if (!valid()) return;
#ifdef _WIN32
  ::closesocket(raw(s_));
#else
  ::close(s_);
#endif
  s_ = invalid_value();
}

void Socket::shutdown_both() {
  if (!valid()) return;
#ifdef _WIN32
  ::shutdown(raw(s_), SD_BOTH);
#else
  ::shutdown(s_, SHUT_RDWR);
#endif
}

std::optional<Socket> Socket::listen_loopback(std::uint16_t port) {
  auto s = new_tcp_socket();
  if (!s) return std::nullopt;
#ifdef _WIN32
  // Another program must not take the port over while we hold it.
  BOOL exclusive = TRUE;
  ::setsockopt(raw(s->s_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
#else
  int on = 1;
  ::setsockopt(s->s_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  auto addr = loopback(port);
  if (::bind(raw(s->s_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  if (::listen(raw(s->s_), 8) != 0) return std::nullopt;
  return s;
}

std::optional<Socket> Socket::connect_loopback(std::uint16_t port, std::chrono::milliseconds step,
                                               const std::function<bool()>& stopped) {
  auto s = new_tcp_socket();
  if (!s) return std::nullopt;
  auto addr = loopback(port);
#ifdef _WIN32
  u_long non_blocking = 1;
  if (::ioctlsocket(raw(s->s_), FIONBIO, &non_blocking) != 0) return std::nullopt;
  if (::connect(raw(s->s_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::nullopt;
    for (;;) {
      if (stopped()) return std::nullopt;
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(raw(s->s_), &writable);
      FD_SET(raw(s->s_), &failed);
      timeval tv{};
      tv.tv_sec = static_cast<long>(step.count() / 1000);
      tv.tv_usec = static_cast<long>((step.count() % 1000) * 1000);
      int n = ::select(0, nullptr, &writable, &failed, &tv);
      if (n == SOCKET_ERROR) return std::nullopt;
      if (n > 0) break;
    }
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(raw(s->s_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 || err != 0)
      return std::nullopt;
  }
  u_long blocking = 0;
  if (::ioctlsocket(raw(s->s_), FIONBIO, &blocking) != 0) return std::nullopt;
#else
  int flags = ::fcntl(s->s_, F_GETFL);
  if (flags < 0 || ::fcntl(s->s_, F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
  if (::connect(s->s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return std::nullopt;
    for (;;) {
      if (stopped()) return std::nullopt;
      pollfd p{s->s_, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(step.count()));
      if (n < 0 && errno != EINTR) return std::nullopt;
      if (n > 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s->s_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return std::nullopt;
  }
  if (::fcntl(s->s_, F_SETFL, flags) != 0) return std::nullopt;
#endif
  return s;
}

std::optional<std::uint16_t> Socket::local_port() const {
  sockaddr_in addr{};
#ifdef _WIN32
  int len = sizeof addr;
#else
  socklen_t len = sizeof addr;
#endif
  if (::getsockname(raw(s_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  return ntohs(addr.sin_port);
}

std::optional<Socket> Socket::accept(bool* loopback_peer) {
  sockaddr_in addr{};
#ifdef _WIN32
  int len = sizeof addr;
  SOCKET c = ::accept(raw(s_), reinterpret_cast<sockaddr*>(&addr), &len);
  if (c == INVALID_SOCKET) return std::nullopt;
  Socket out(static_cast<NativeSocket>(c));
#else
  socklen_t len = sizeof addr;
  int c;
  do {
    c = ::accept4(s_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  } while (c < 0 && errno == EINTR);
  if (c < 0) return std::nullopt;
  Socket out(c);
#endif
  if (loopback_peer)
    *loopback_peer = addr.sin_family == AF_INET && (ntohl(addr.sin_addr.s_addr) >> 24) == 127;
  return out;
}

std::optional<Socket> Socket::duplicate() const {
#ifdef _WIN32
  WSAPROTOCOL_INFOW info;
  if (::WSADuplicateSocketW(raw(s_), ::GetCurrentProcessId(), &info) != 0) return std::nullopt;
  SOCKET d = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                          WSA_FLAG_NO_HANDLE_INHERIT);
  if (d == INVALID_SOCKET) return std::nullopt;
  return Socket(static_cast<NativeSocket>(d));
#else
  int d = ::fcntl(s_, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return std::nullopt;
  return Socket(d);
#endif
}

bool Socket::set_no_delay() {
  int on = 1;
  return ::setsockopt(raw(s_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

namespace {
bool set_timeout(NativeSocket s, int option, std::chrono::milliseconds t) {
#ifdef _WIN32
  DWORD ms = static_cast<DWORD>(t.count());
  return ::setsockopt(raw(s), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
#else
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  return ::setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) == 0;
#endif
}
}  // namespace

bool Socket::set_receive_timeout(std::chrono::milliseconds t) { return set_timeout(s_, SO_RCVTIMEO, t); }
bool Socket::set_send_timeout(std::chrono::milliseconds t) { return set_timeout(s_, SO_SNDTIMEO, t); }

bool Socket::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    int n = ::send(raw(s_), bytes.data(), chunk, 0);
    if (n == SOCKET_ERROR || n == 0) return false;
#else
    ssize_t n = ::send(s_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
#endif
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long Socket::read_some(char* buf, std::size_t size) {
#ifdef _WIN32
  int n = ::recv(raw(s_), buf, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
  return n == SOCKET_ERROR ? -1 : n;
#else
  for (;;) {
    ssize_t n = ::recv(s_, buf, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
#endif
}

int Socket::wait_readable(std::chrono::milliseconds wait) {
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(raw(s_), &set);
  timeval tv{};
  tv.tv_sec = static_cast<long>(wait.count() / 1000);
  tv.tv_usec = static_cast<long>((wait.count() % 1000) * 1000);
  int n = ::select(0, &set, nullptr, nullptr, &tv);
  return n == SOCKET_ERROR ? -1 : (n > 0 ? 1 : 0);
#else
  pollfd p{s_, POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (n < 0) return errno == EINTR ? 0 : -1;
  return n > 0 ? 1 : 0;
#endif
}

bool start_sockets() {
#ifdef _WIN32
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
#else
  return true;
#endif
}

void stop_sockets() {
#ifdef _WIN32
  ::WSACleanup();
#endif
}

bool LineReader::fill() {
  if (failed_) return false;
  begin_ = 0;
  end_ = 0;
  if (before_read_ && !before_read_()) {
    failed_ = true;
    return false;
  }
  long n = socket_.read_some(buf_, sizeof buf_);
  if (n < 0) failed_ = true;
  if (n <= 0) return false;
  end_ = static_cast<std::size_t>(n);
  return true;
}

LineReader::Status LineReader::read_line(std::string& line, std::size_t limit, bool cut_long) {
  line.clear();
  for (;;) {
    if (begin_ == end_ && !fill()) {
      if (failed_) return Status::failed;
      return line.empty() ? Status::end : Status::line;
    }
    std::size_t room = limit - line.size();
    std::size_t avail = std::min(end_ - begin_, room);
    const char* start = buf_ + begin_;
    const void* lf = std::memchr(start, '\n', avail);
    std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
    line.append(start, take);
    begin_ += take;
    if (lf) return Status::line;
    if (line.size() >= limit) return cut_long ? Status::line : Status::too_long;
  }
}

}  // namespace orvex::modules
