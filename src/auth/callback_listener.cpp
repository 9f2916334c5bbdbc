#include "auth/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "auth/pkce.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace orvex {
namespace {

constexpr std::string_view kPageHead =
    "<!doctype html><meta charset=utf-8><title>Orvex Launcher</title><body "
    "style=\"font-family:system-ui,sans-serif;background:#09090b;color:#f4f4f5;display:grid;"
    "place-items:center;height:100vh;margin:0;text-align:center\"><div><p "
    "style=\"color:#0ea5e9;letter-spacing:.3em;font-weight:700\">ORVEX</p>";
constexpr std::string_view kSignedInFragment =
    "<h1>Signed in</h1><p>You can close this window and return to the launcher.</p>";
constexpr std::string_view kFailedFragment =
    "<h1>Sign-in failed</h1><p>Please try again from the launcher.</p>";
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A request line longer than this is not a browser's: drop the connection.
constexpr size_t kMaxLine = 64 * 1024;

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

using Clock = std::chrono::steady_clock;

// One line up to and including the first line feed, or to the end of the stream. The socket
// is non-blocking; between reads the cancel flag is looked at, and `give_up` ends the read,
// so a client sending a byte now and then cannot hold the wait.
Result<std::string> read_line(int fd, Clock::time_point give_up, const std::atomic<bool>& cancel,
                              std::chrono::milliseconds step) {
  std::string line;
  char buf[8192];
  for (;;) {
    if (cancel.load()) return fail(Error::cancelled());
    auto now = Clock::now();
    if (now >= give_up) return fail("the connection took too long");
    auto wait = std::min<Clock::duration>(give_up - now, step);
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (ready < 0 && errno != EINTR) return fail(errno_error(errno));
    if (ready <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(errno_error(errno));
    }
    if (n == 0) return line;
    std::string_view chunk(buf, static_cast<size_t>(n));
    size_t lf = chunk.find('\n');
    if (lf != std::string_view::npos) {
      line.append(chunk.substr(0, lf + 1));
      return line;
    }
    line.append(chunk);
    if (line.size() > kMaxLine) return fail("request line too long");
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view second_word(std::string_view line) {
  size_t i = 0;
  auto skip_blanks = [&] { while (i < line.size() && is_blank(line[i])) ++i; };
  auto skip_word = [&] { while (i < line.size() && !is_blank(line[i])) ++i; };
  skip_blanks();
  skip_word();
  skip_blanks();
  size_t start = i;
  skip_word();
  return line.substr(start, i - start);
}

void close_connection(int fd) { ::shutdown(fd, SHUT_WR); }

}  // namespace

Result<CallbackListener> CallbackListener::bind_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    int err = errno;
    ::close(fd);
    return fail(errno_error(err));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return fail(errno_error(err));
  }
  return CallbackListener(fd, ntohs(addr.sin_port));
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

CallbackListener& CallbackListener::operator=(CallbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

CallbackListener::~CallbackListener() { close(); }

void CallbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool callback_has_code(const std::map<std::string, std::string>& query) { return query.contains("code"); }

std::optional<std::map<std::string, std::string>> callback_request_query(std::string_view request_line) {
  std::string_view target = second_word(request_line);
  if (!target.starts_with("/callback")) return std::nullopt;
  // The query of http://127.0.0.1{target}: between the first "?" and a "#".
  std::string_view query;
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
  }
  return parse_form_query(query);
}

std::string callback_answer(bool signed_in) {
  std::string body(kPageHead);
  body += signed_in ? kSignedInFragment : kFailedFragment;
  body += "</div>";
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string_view callback_not_found_answer() { return kNotFound; }

Result<std::string> wait_for_sign_in_callback(CallbackListener& listener, std::string_view state,
                                              const std::atomic<bool>& cancel,
                                              const CallbackWaitLimits& limits) {
  int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(errno_error(errno));
  auto deadline = Clock::now() + limits.deadline;
  for (;;) {
    if (cancel.load()) return fail(Error::cancelled());
    if (Clock::now() > deadline) return fail(std::string(kSignInTimedOutText));
    int raw = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (raw < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        std::this_thread::sleep_for(limits.poll);
        continue;
      }
      return fail(errno_error(errno));
    }
    UniqueFd conn(raw);
    // Each connection has a budget of its own in total, not per read.
    auto give_up = std::min(Clock::now() + limits.read_timeout, deadline);
    auto line = read_line(conn.get(), give_up, cancel, limits.poll);
    if (!line && line.error().is_cancelled()) return fail(std::move(line.error()));
    if (!line || !is_valid_utf8(*line)) continue;
    auto query = callback_request_query(*line);
    if (!query) {
      send_all(conn.get(), kNotFound);
      close_connection(conn.get());
      continue;
    }
    auto& pairs = *query;
    auto st = pairs.find("state");
    bool good = st != pairs.end() && st->second == state && callback_has_code(pairs);
    send_all(conn.get(), callback_answer(good));
    close_connection(conn.get());
    if (good) return pairs["code"];
    return fail(std::string(kSignInMismatchText));
  }
}

}  // namespace orvex
