#pragma once
// Runs a piece of a test in a forked child, where it may change what can't be changed back (a
// mount namespace, a seccomp filter, another account), and returns what it said.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace orvex::testing {

// What `body` returned in a child of its own (or "the child failed: ..." when it threw). None
// when the child hadn't ended within `limit`: it is killed, so a hang fails the test instead of
// holding it.
inline std::optional<std::string> said_by_child(const std::function<std::string()>& body,
                                                std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "the child failed: no pipe";
  pid_t child = ::fork();
  if (child < 0) return "the child failed: no fork";
  if (child == 0) {
    ::close(fds[0]);
    std::string said;
    try {
      said = body();
    } catch (const std::exception& e) {
      said = std::string("the child failed: ") + e.what();
    }
    (void)!::write(fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      ::close(fds[0]);
      return std::nullopt;
    }
    char buf[4096];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return out;
}

}  // namespace orvex::testing
