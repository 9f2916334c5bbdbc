#pragma once
// Who owns the other end of a TCP connection on this machine. Local peers of the game and of
// TeamSpeak run as the player's own account; a connection owned by another account is never
// theirs. Linux tells a socket's owner only through its socket diagnostics: a query for one
// connection over netlink, or the connection tables under /proc, read whole.

#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvex {

// One end of a connection. An IPv4 address is held as an IPv4-mapped IPv6 address, so sockets
// of either family compare alike.
struct TcpEndpoint {
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};

// The end a socket address names; nothing for a family other than IPv4 and IPv6.
std::optional<TcpEndpoint> endpoint_of(const sockaddr_storage& address);

// A socket as the kernel describes it.
struct TcpSocket {
  TcpEndpoint local, remote;
  uint8_t state = 0;   // 1: established
  uid_t uid = 0;
  uint64_t inode = 0;  // 0 while no process holds it: not yet accepted, or closed
};

// Whether `s` is a peer whose own owner counts: an established connection held by a process.
// What a close leaves behind (TIME_WAIT, an orphaned FIN_WAIT2) reads as uid 0, which must not
// pass for root's own; and a connection that reached itself finds its own socket.
bool is_live_peer(const TcpSocket& s, uint64_t own_inode);

// Whether `s` is established but not yet accepted: no process holds it, so it has no owner of its
// own (Linux 6.1 was seen to report root's for it, 6.18 its listener's). The listener that took
// it tells whose it is, and a listener serving one client at a time may leave it so for as long
// as it likes.
bool is_unaccepted_peer(const TcpSocket& s);

// Whether `s` is a listening socket held by a process that takes connections to `local`: on its
// port, at its address or at the any address of its family (IPv6's takes IPv4 connections too).
bool listens_at(const TcpSocket& s, const TcpEndpoint& local);

// Whether `s` is the listener's side of a connection the kernel still holds as a request: the
// handshake's last step has reached the listener's side but not been taken yet, as on a busy
// machine right after connect() returns. It has neither owner nor inode until it settles into an
// established socket, moments later.
bool is_settling_peer(const TcpSocket& s, uint64_t own_inode);
// How long a peer still settling is waited for: far beyond the kernel's own step, and one
// retransmitted handshake (after 1 s) fits.
inline constexpr std::chrono::milliseconds kSettleLimit{2500};

// The owner of the live peer whose local end is `local` and whose remote end is `remote`, read
// from the text of /proc/net/tcp or /proc/net/tcp6 (`six`: the latter's layout): its own, or for
// one not yet accepted its listener's. None when no such row, or no single owner among its
// listeners; rows that do not parse are skipped.
std::optional<uid_t> find_tcp_owner(std::string_view table, bool six, const TcpEndpoint& local,
                                    const TcpEndpoint& remote, uint64_t own_inode);

// One peer looked for in the tables: the ends of its socket, and the inode of the socket asking.
struct PeerQuery {
  TcpEndpoint local, remote;
  uint64_t own_inode = 0;
};
// What `find_tcp_owner` gives for each query, from one pass over the table: the tables are long
// while many connections are made, and a pass costs the same for one peer or for many.
std::vector<std::optional<uid_t>> find_tcp_owners(std::string_view table, bool six, std::span<const PeerQuery> queries);

// Reads the kernel's answer to a socket query with sequence number `seq`: the socket, or none
// when the kernel knows no such socket. Fails on an answer that isn't one.
Result<std::optional<TcpSocket>> read_sock_diag_reply(std::span<const uint8_t> reply, uint32_t seq);

// Asks the kernel for the TCP socket with exactly these ends; with `remote` of port 0 and no
// address (`any_address_like`), for the listener that takes connections to `local`. None when
// there is none; fails when the query can't be made here (a sandbox may forbid netlink).
Result<std::optional<TcpSocket>> query_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote);
// No address and port 0, of the family of `e` (IPv4-mapped or IPv6).
TcpEndpoint any_address_like(const TcpEndpoint& e);

// The owner of the peer socket of the connected descriptor `fd`, when the peer is on this
// machine: asked of the kernel for this one connection; where that query can't be made, the
// tables under /proc are read instead. A peer not yet accepted is its listener's. Fails when no
// live peer is found (the peer has gone, is elsewhere, or is this very socket), and when no
// single account listens where one not yet accepted waits.
Result<uid_t> tcp_peer_owner(int fd);
// The same from the tables under `proc_root` alone.
Result<uid_t> tcp_peer_owner_from_tables(int fd, const std::filesystem::path& proc_root);
// The owners of the peers of several connections, in their order: where the kernel can't be
// asked, the tables are read once for all of them.
std::vector<Result<uid_t>> tcp_peer_owners(std::span<const int> fds);
std::vector<Result<uid_t>> tcp_peer_owners_from_tables(std::span<const int> fds, const std::filesystem::path& proc_root);
// The same with the kernel's question given: query_tcp_socket, or one standing in for a kernel
// that answers otherwise (for connections and for listeners alike). Once it is seen to know no socket at all (its TCP diagnostics missing)
// it isn't asked again: that lasts while the kernel runs, and each question may start modprobe.
using SocketQuery = std::function<Result<std::optional<TcpSocket>>(const TcpEndpoint& local, const TcpEndpoint& remote)>;
struct KernelQuestions {
  SocketQuery ask;
  std::atomic<bool> knows_no_socket{false};
};
std::vector<Result<uid_t>> tcp_peer_owners_asking(std::span<const int> fds, KernelQuestions& kernel,
                                                  const std::filesystem::path& proc_root);

// Whether a peer whose owner was looked up runs as this process's own account; a peer that
// couldn't be placed fails.
Status check_owner_is_own(Result<uid_t> owner);
// Whether the peer of `fd` runs as this process's own account.
Status check_peer_is_own(int fd);

}  // namespace orvex
