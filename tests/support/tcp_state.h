#pragma once
// What a test needs to see of a connection's state, also on a kernel whose socket diagnostics
// lack their TCP part (tcp_diag missing or module loading off), which knows no socket when asked.

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "base/socket_owner.h"

namespace orvex::testing {

// Whether the kernel answers about the connection of `fd`: it knows at least its own end.
inline bool kernel_answers_about(int fd) {
  sockaddr_storage mine{}, theirs{};
  socklen_t a = sizeof mine, b = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &a) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &b) != 0)
    return false;
  auto own = query_tcp_socket(*endpoint_of(mine), *endpoint_of(theirs));
  return own && *own;
}

// The state of the IPv4 TCP socket with these ends (TCP_ESTABLISHED, TCP_CLOSE_WAIT, ...): asked
// of the kernel, or where it knows none, read from /proc/net/tcp. 0 when there is none.
inline int tcp_state_of(const TcpEndpoint& local, const TcpEndpoint& remote) {
  if (auto asked = query_tcp_socket(local, remote); asked && *asked) return (*asked)->state;
  // The table prints each address as the word it holds in memory, in hex.
  auto text = [](const TcpEndpoint& e) {
    uint32_t word;
    std::memcpy(&word, e.address.data() + 12, 4);
    return fmt::format("{:08X}:{:04X}", word, e.port);
  };
  const std::string l = text(local), r = text(remote);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the columns' names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    if (fields >> slot >> from >> to >> state && from == l && to == r) return std::stoi(state, nullptr, 16);
  }
  return 0;
}

}  // namespace orvex::testing
