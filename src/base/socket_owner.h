#pragma once
// Who owns the other end of a TCP connection on this machine. Local peers of the game and of
// TeamSpeak run as the player's own account; a connection owned by another account is never
// theirs. Linux tells a socket's owner only through the kernel's connection tables.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace orvex {

// One end of a connection as the kernel's table prints it: an IPv4 address is held as an
// IPv4-mapped IPv6 address, so the tcp and tcp6 tables compare alike.
struct TcpEndpoint {
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};

// The owner (uid) of the socket whose local end is `local` and whose remote end is `remote`,
// read from the text of /proc/net/tcp or /proc/net/tcp6 (`six`: the latter's layout). None
// when no row matches; rows that do not parse are skipped.
std::optional<uid_t> find_tcp_owner(std::string_view table, bool six, const TcpEndpoint& local,
                                    const TcpEndpoint& remote);

// The owner of the peer socket of the connected descriptor `fd`, when the peer is on this
// machine. Fails when the peer's row can't be found (the peer has gone, or is elsewhere).
Result<uid_t> tcp_peer_owner(int fd, const std::filesystem::path& proc_root = "/proc");

// Whether the peer of `fd` runs as this process's own account; a peer that can't be placed
// fails.
Status check_peer_is_own(int fd, const std::filesystem::path& proc_root = "/proc");

}  // namespace orvex
