#pragma once
// What a test needs to see of a connection's state, also on a kernel whose socket diagnostics
// lack their TCP part (tcp_diag missing or module loading off), which knows no socket when asked.

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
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

// The state of the TCP socket with these ends as the tables under `proc_root` show it: an IPv4
// socket's in net/tcp, an IPv6 socket's (an IPv4 connection on one too, its addresses mapped)
// in net/tcp6. 0 when there is none.
inline int tcp_state_in_tables(const TcpEndpoint& local, const TcpEndpoint& remote,
                               const std::filesystem::path& proc_root = "/proc") {
  // The tables print an address as the 32-bit words it holds in memory, each in hex.
  auto words = [](const TcpEndpoint& e, size_t from) {
    std::string out;
    for (size_t at = from; at < e.address.size(); at += 4) {
      uint32_t word;
      std::memcpy(&word, e.address.data() + at, 4);
      out += fmt::format("{:08X}", word);
    }
    return fmt::format("{}:{:04X}", out, e.port);
  };
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const bool four = std::memcmp(local.address.data(), kMapped, 12) == 0 && std::memcmp(remote.address.data(), kMapped, 12) == 0;
  for (bool six : {false, true}) {
    if (!six && !four) continue;
    const std::string l = words(local, six ? 0 : 12), r = words(remote, six ? 0 : 12);
    std::ifstream table(proc_root / "net" / (six ? "tcp6" : "tcp"));
    std::string line;
    std::getline(table, line);  // the columns' names
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, from, to, state;
      if (fields >> slot >> from >> to >> state && from == l && to == r) return std::stoi(state, nullptr, 16);
    }
  }
  return 0;
}

// The state of the TCP socket with these ends (TCP_ESTABLISHED, TCP_CLOSE_WAIT, ...): asked of
// the kernel, or where it knows none, read from the tables. 0 when there is none.
inline int tcp_state_of(const TcpEndpoint& local, const TcpEndpoint& remote) {
  if (auto asked = query_tcp_socket(local, remote); asked && *asked) return (*asked)->state;
  return tcp_state_in_tables(local, remote);
}

}  // namespace orvex::testing
