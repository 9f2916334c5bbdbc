#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/socket_owner.h"
#include "support/bounded.h"
#include "support/loopback.h"
#include "support/call_refusal.h"
#include "support/scratch_dir.h"
#include "support/tcp_state.h"
#include "base/unique_fd.h"

namespace orvex {
namespace {

TcpEndpoint v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  TcpEndpoint e;
  e.address[10] = e.address[11] = 0xff;
  e.address[12] = a, e.address[13] = b, e.address[14] = c, e.address[15] = d;
  e.port = port;
  return e;
}

constexpr std::string_view kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr uint64_t kOwnInode = 4711;

TEST(FindTcpOwner, MatchesBothEndsOfARow) {
  // 127.0.0.1 prints as 0100007F on a little-endian machine: the word as it sits in memory.
  // The same ports between other addresses come first: a match needs the addresses too.
  std::string table = std::string(kHeader) +
      "   0: 0200007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1003        0 4 1\n"
      "   0: 0100007F:B8A3 0200007F:9C40 01 00000000:00000000 00:00000000 00000000  1004        0 5 1\n"
      "   0: 0100007F:B8A3 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
      "   1: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
      "   2: 0100007F:9C40 0100007F:B8A3 01 00000000:00000000 00:00000000 00000000  1002        0 3 1\n";
  auto l = v4(127, 0, 0, 1, 0xB8A3), r = v4(127, 0, 0, 1, 0x9C40);
  EXPECT_EQ(find_tcp_owner(table, false, l, r, kOwnInode), 1001u);
  EXPECT_EQ(find_tcp_owner(table, false, r, l, kOwnInode), 1002u);
  EXPECT_EQ(find_tcp_owner(table, false, r, v4(127, 0, 0, 1, 1), kOwnInode), std::nullopt);
}

// What a close leaves behind reads as uid 0, which is root's own: only an established
// connection that isn't the asking socket names an owner.
TEST(FindTcpOwner, OnlyAnEstablishedRowThatIsNotTheAskingSocketCounts) {
  struct Case {
    const char* name;
    const char* state;
    const char* uid;
    const char* inode;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"established", "01", "1001", "77", 1001u},
      {"established, root's", "01", "0", "77", 0u},
      {"time-wait", "06", "0", "0", std::nullopt},
      {"orphaned fin-wait-2", "05", "0", "0", std::nullopt},
      {"fin-wait-1 still held", "04", "1001", "77", std::nullopt},
      // Judged by its listener, which this table lacks.
      {"established, not accepted yet", "01", "1001", "0", std::nullopt},
      {"the asking socket itself", "01", "1001", "4711", std::nullopt},
      {"a listener", "0A", "1001", "77", std::nullopt},
  };
  auto l = v4(127, 0, 0, 1, 0xB8A3), r = v4(127, 0, 0, 1, 0x9C40);
  std::string all(kHeader);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string row = fmt::format("   1: 0100007F:B8A3 0100007F:9C40 {} 00000000:00000000 00:00000000 00000000 {:>5}"
                                  "        0 {} 1\n", c.state, c.uid, c.inode);
    EXPECT_EQ(find_tcp_owner(std::string(kHeader) + row, false, l, r, kOwnInode), c.owner);
    if (!c.owner) all += row;
  }
  // Rows left behind don't hide the live one after them.
  all += "   1: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1234        0 78 1\n";
  EXPECT_EQ(find_tcp_owner(all, false, l, r, kOwnInode), 1234u);
}

// A connection not yet accepted has no owner of its own (Linux 6.1 was seen to print root's,
// 6.18 the listener's): the listener that took it, wherever its row stands, names the owner.
TEST(FindTcpOwner, AConnectionNotYetAcceptedIsItsListeners) {
  const std::string waiting =
      "   5: 0100007F:9C40 0100007F:B8A3 01 00000000:00000000 00:00000000 00000000     0        0 0 1\n";
  auto listener = [](const char* address, const char* uid, const char* inode = "90") {
    return fmt::format("   0: {} 00000000:0000 0A 00000000:00000000 00:00000000 00000000 {:>5}        0 {} 1\n",
                       address, uid, inode);
  };
  struct Case {
    const char* what;
    std::string before, after;  // the rows before and after the waiting connection's
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"its listener at its address", listener("0100007F:9C40", "1001"), "", 1001u},
      {"its listener at any address", listener("00000000:9C40", "1001"), "", 1001u},
      {"its listener after it", "", listener("0100007F:9C40", "1001"), 1001u},
      {"two listeners of one account", listener("0100007F:9C40", "1001"), listener("0100007F:9C40", "1001", "91"),
       1001u},
      {"listeners of two accounts", listener("0100007F:9C40", "1001"), listener("00000000:9C40", "1002"),
       std::nullopt},
      {"a listener at another address", listener("0200007F:9C40", "1001"), "", std::nullopt},
      {"a listener at another port", listener("0100007F:9C41", "1001"), "", std::nullopt},
      {"a listener held by no process", listener("0100007F:9C40", "1001", "0"), "", std::nullopt},
      {"no listener", "", "", std::nullopt},
  };
  auto l = v4(127, 0, 0, 1, 0x9C40), r = v4(127, 0, 0, 1, 0xB8A3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(find_tcp_owner(std::string(kHeader) + c.before + waiting + c.after, false, l, r, kOwnInode), c.owner);
  }
  // The six table, where IPv6's any address takes connections of either family, and IPv4's (an
  // IPv6 socket bound to ::ffff:0.0.0.0) IPv4 connections alone: a listener of the other family
  // at the same port took none of them.
  const std::string any6 = "00000000000000000000000000000000", any4 = "0000000000000000FFFF000000000000",
                    loopback6 = "00000000000000000000000001000000", mapped = "0000000000000000FFFF00000100007F";
  auto listener6 = [&](const std::string& address, const char* uid, const char* inode = "92") {
    return fmt::format("   0: {}:9C40 {}:0000 0A 00000000:00000000 00:00000000 00000000 {:>5}        0 {} 1\n",
                       address, any6, uid, inode);
  };
  auto waiting6 = [](const std::string& address) {
    return fmt::format("   1: {0}:9C40 {0}:B8A3 01 00000000:00000000 00:00000000 00000000     0        0 0 1\n",
                       address);
  };
  TcpEndpoint l6, r6;
  l6.address[15] = r6.address[15] = 1;
  l6.port = 0x9C40, r6.port = 0xB8A3;
  const struct {
    const char* what;
    bool four;  // an IPv4 connection, its addresses mapped; else one between IPv6's loopbacks
    std::string listeners;
    std::optional<uid_t> owner;
  } six_cases[] = {
      {"IPv4, its listener at IPv6's any address", true, listener6(any6, "1003"), 1003u},
      {"IPv4, its listener at IPv4's any address", true, listener6(any4, "1003"), 1003u},
      {"IPv6, its listener at IPv6's any address", false, listener6(any6, "1003"), 1003u},
      {"IPv6, a listener at IPv4's any address alone", false, listener6(any4, "1003"), std::nullopt},
      {"IPv6, its listener ours and IPv4's another account's", false,
       listener6(loopback6, "1001") + listener6(any4, "1002", "93"), 1001u},
      {"IPv6, its listener another account's and IPv4's ours", false,
       listener6(loopback6, "1002") + listener6(any4, "1001", "93"), 1002u},
  };
  for (const auto& c : six_cases) {
    SCOPED_TRACE(c.what);
    const std::string table = std::string(kHeader) + c.listeners + waiting6(c.four ? mapped : loopback6);
    EXPECT_EQ(find_tcp_owner(table, true, c.four ? l : l6, c.four ? r : r6, kOwnInode), c.owner);
  }
}

TEST(FindTcpOwner, ReadsMappedAddressesOfTheSixTable) {
  std::string table = std::string(kHeader) +
      "   0: 0000000000000000FFFF00000100007F:B8A3 0000000000000000FFFF00000100007F:9C40 01 "
      "00000000:00000000 00:00000000 00000000  4242        0 3 1\n";
  EXPECT_EQ(find_tcp_owner(table, true, v4(127, 0, 0, 1, 0xB8A3), v4(127, 0, 0, 1, 0x9C40), kOwnInode), 4242u);
}

TEST(FindTcpOwner, SkipsRowsThatDoNotParse) {
  for (std::string row : {
           "   0: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000\n",  // no uid
           "   0: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  7 0\n",  // no inode
           "   0: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  -1 0 5\n",
           "   0: 0100007G:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  7 0 5\n",
           "   0: 0100007F:B8A 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  7 0 5\n",
           "   0: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  99999999999 0 5\n",
           "   0: 0100007F:B8A3 0100007F:9C40 1 00000000:00000000 00:00000000 00000000  7 0 5\n",
           "   0: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  7 0 x5\n",
       }) {
    EXPECT_EQ(find_tcp_owner(std::string(kHeader) + row, false, v4(127, 0, 0, 1, 0xB8A3),
                             v4(127, 0, 0, 1, 0x9C40), kOwnInode),
              std::nullopt)
        << row;
  }
  // The header is never a row, whatever it holds.
  EXPECT_EQ(find_tcp_owner("   0: 0100007F:B8A3 0100007F:9C40 01 0:0 0:0 0 7 0 5\n", false,
                           v4(127, 0, 0, 1, 0xB8A3), v4(127, 0, 0, 1, 0x9C40), kOwnInode),
            std::nullopt);
}

// One pass over the table answers several peers, each as it would be answered alone.
TEST(FindTcpOwner, OnePassAnswersEveryQuery) {
  auto a = v4(127, 0, 0, 1, 0xB8A3), b = v4(127, 0, 0, 1, 0x9C40), c = v4(127, 0, 0, 2, 0x1F90);
  std::string table = std::string(kHeader) +
      "   0: 0100007F:9C40 0100007F:B8A3 01 00000000:00000000 00:00000000 00000000  1002        0 31 1\n"
      "   1: 0100007F:B8A3 0100007F:9C40 06 00000000:00000000 00:00000000 00000000     0        0 0 1\n"
      "   2: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1001        0 32 1\n"
      "   3: 0200007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1003        0 4711 1\n";
  const PeerQuery queries[] = {
      {a, b, kOwnInode},  // past a TIME_WAIT row to the live one
      {c, b, kOwnInode},  // its only row is the asking socket itself
      {b, a, kOwnInode},
      {a, c, kOwnInode},  // no row
      {c, b, 99},         // the same ends asked by another socket
      {a, b, 32},         // the same ends, the live row being the asking socket
  };
  const std::vector<std::optional<uid_t>> expected = {1001u, std::nullopt, 1002u, std::nullopt, 1003u, std::nullopt};
  EXPECT_EQ(find_tcp_owners(table, false, queries), expected);
  for (size_t i = 0; i < std::size(queries); ++i)
    EXPECT_EQ(find_tcp_owner(table, false, queries[i].local, queries[i].remote, queries[i].own_inode), expected[i]) << i;
  EXPECT_TRUE(find_tcp_owners(table, false, {}).empty());
}

// One message of the kernel's answer, as it lays them out.
std::vector<uint8_t> message(uint16_t type, uint32_t seq, const void* body, size_t size) {
  nlmsghdr head{};
  head.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + size);
  head.nlmsg_type = type;
  head.nlmsg_seq = seq;
  std::vector<uint8_t> out(NLMSG_ALIGN(head.nlmsg_len));
  std::memcpy(out.data(), &head, sizeof head);
  std::memcpy(out.data() + NLMSG_HDRLEN, body, size);
  return out;
}

std::vector<uint8_t> socket_message(uint32_t seq, uint8_t family, uint8_t state, uid_t uid, uint32_t inode) {
  inet_diag_msg m{};
  m.idiag_family = family;
  m.idiag_state = state;
  m.idiag_uid = uid;
  m.idiag_inode = inode;
  m.id.idiag_sport = htons(0xB8A3);
  m.id.idiag_dport = htons(0x9C40);
  // The ends differ in address as well as port, so neither can be read for the other.
  if (family == AF_INET) {
    m.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    m.id.idiag_dst[0] = htonl(INADDR_LOOPBACK + 1);
  } else {
    in6_addr mapped{};
    mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
    mapped.s6_addr[12] = 127, mapped.s6_addr[15] = 1;
    std::memcpy(m.id.idiag_src, &mapped, 16);
    mapped.s6_addr[15] = 2;
    std::memcpy(m.id.idiag_dst, &mapped, 16);
  }
  return message(SOCK_DIAG_BY_FAMILY, seq, &m, sizeof m);
}

std::vector<uint8_t> error_message(uint32_t seq, int error) {
  nlmsgerr e{};
  e.error = error;
  return message(NLMSG_ERROR, seq, &e, sizeof e);
}

TEST(SockDiagReply, ReadsTheSocketOrItsAbsenceAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string outcome;  // "uid N state S inode I", "none" or "error: ..."
  };
  auto stale_then_answer = error_message(6, -ENOENT);
  auto answer = socket_message(7, AF_INET, TCP_ESTABLISHED, 1001, 55);
  stale_then_answer.insert(stale_then_answer.end(), answer.begin(), answer.end());
  auto cut = socket_message(7, AF_INET, TCP_ESTABLISHED, 1001, 55);
  cut.resize(cut.size() - 8);
  auto short_body = socket_message(7, AF_INET, TCP_ESTABLISHED, 1001, 55);
  short_body.resize(NLMSG_HDRLEN + 8);
  nlmsghdr fix{};
  std::memcpy(&fix, short_body.data(), sizeof fix);
  fix.nlmsg_len = static_cast<uint32_t>(short_body.size());
  std::memcpy(short_body.data(), &fix, sizeof fix);
  uint8_t nothing = 0;
  const Case cases[] = {
      {"an IPv4 socket", socket_message(7, AF_INET, TCP_ESTABLISHED, 1001, 55), "uid 1001 state 1 inode 55"},
      // Values apart from those of the IPv4 case and from a socket's defaults.
      {"an IPv6 socket", socket_message(7, AF_INET6, TCP_FIN_WAIT1, 1002, 56), "uid 1002 state 4 inode 56"},
      {"no such socket", error_message(7, -ENOENT), "none"},
      {"done without a socket", message(NLMSG_DONE, 7, &nothing, 0), "none"},
      {"a stale answer first", stale_then_answer, "uid 1001 state 1 inode 55"},
      {"a refusal", error_message(7, -EPERM), "error: Operation not permitted (os error 1)"},
      {"an error number out of range", error_message(7, INT32_MIN),
       "error: the kernel's answer about a connection is garbled"},
      {"another question's answer", socket_message(8, AF_INET, TCP_ESTABLISHED, 1001, 55),
       "error: the kernel gave no answer about the connection"},
      {"cut short", cut, "error: the kernel's answer about a connection is cut short"},
      {"a body too short", short_body, "error: the kernel's answer about a connection is cut short"},
      {"another family", socket_message(7, AF_UNIX, TCP_ESTABLISHED, 1001, 55),
       "error: the kernel answered about a connection of another kind"},
      {"empty", {}, "error: the kernel gave no answer about the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_sock_diag_reply(c.bytes, 7);
    std::string outcome;
    if (!got) outcome = "error: " + got.error().full_text();
    else if (!*got) outcome = "none";
    else outcome = fmt::format("uid {} state {} inode {}", (*got)->uid, (*got)->state, (*got)->inode);
    EXPECT_EQ(outcome, c.outcome);
    if (got && *got) {
      EXPECT_EQ((*got)->local, v4(127, 0, 0, 1, 0xB8A3));
      EXPECT_EQ((*got)->remote, v4(127, 0, 0, 2, 0x9C40));
    }
  }
}

struct Pair {
  UniqueFd listener{-1}, client{-1}, server{-1};
};

// A connection over loopback: `client_six` connects from an IPv6 socket; `six` listens on ::1.
Pair connected_pair(bool client_six = false, bool six = false, bool accept = true) {
  Pair p;
  sockaddr_storage a{};
  socklen_t len;
  if (six) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(a);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    len = sizeof in6;
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(a);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof in;
  }
  p.listener = UniqueFd(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(p.listener.get(), reinterpret_cast<sockaddr*>(&a), len), 0);
  EXPECT_EQ(::listen(p.listener.get(), 4), 0);
  ::getsockname(p.listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
  if (client_six && !six) {
    // 127.0.0.1 as the IPv4-mapped address an IPv6 socket reaches it by.
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = reinterpret_cast<sockaddr_in&>(a).sin_port;
    mapped.sin6_addr.s6_addr[10] = mapped.sin6_addr.s6_addr[11] = 0xff;
    mapped.sin6_addr.s6_addr[12] = 127, mapped.sin6_addr.s6_addr[15] = 1;
    p.client = UniqueFd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(p.client.get(), reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
  } else {
    p.client = UniqueFd(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(p.client.get(), reinterpret_cast<sockaddr*>(&a), len), 0);
  }
  if (accept) p.server = UniqueFd(::accept4(p.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return p;
}

TcpEndpoint endpoint(const sockaddr_storage& sa) { return *endpoint_of(sa); }

// The kernel's own answer for the peer of `fd`, without the tables to fall back on.
std::optional<TcpSocket> queried_peer(int fd) {
  sockaddr_storage mine{}, theirs{};
  socklen_t a = sizeof mine, b = sizeof theirs;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &a);
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &b);
  auto got = query_tcp_socket(endpoint(theirs), endpoint(mine));
  EXPECT_TRUE(got) << got.error().full_text();
  return got ? *got : std::nullopt;
}

TEST(TcpPeerOwner, BothEndsOfARealConnectionOfEitherFamilyAreOurOwn) {
  const struct {
    const char* name;
    bool client_six, six;
  } cases[] = {{"IPv4", false, false}, {"IPv6 socket to 127.0.0.1", true, false}, {"IPv6", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = connected_pair(c.client_six, c.six);
    ASSERT_GE(p.server.get(), 0);
    EXPECT_EQ(tcp_peer_owner(p.client.get()), ::geteuid());
    EXPECT_EQ(tcp_peer_owner(p.server.get()), ::geteuid());
    EXPECT_EQ(tcp_peer_owner_from_tables(p.server.get(), "/proc"), ::geteuid());
    EXPECT_TRUE(check_peer_is_own(p.client.get()));
    // A listener that serves one client at a time leaves the next one waiting unaccepted.
    Pair waiting = connected_pair(c.client_six, c.six, false);
    EXPECT_EQ(tcp_peer_owner(waiting.client.get()), ::geteuid());
    EXPECT_EQ(tcp_peer_owner_from_tables(waiting.client.get(), "/proc"), ::geteuid());
    // The kernel's own answer, where it has one (not without its TCP diagnostics).
    if (!testing::kernel_answers_about(p.client.get())) continue;
    for (int fd : {p.client.get(), p.server.get()}) {
      auto peer = queried_peer(fd);
      ASSERT_TRUE(peer);
      EXPECT_EQ(peer->state, TCP_ESTABLISHED);
      EXPECT_EQ(peer->uid, ::geteuid());
    }
  }
}

// A socket bound to a port and connected to that same port: TCP's simultaneous open joins it to
// itself, as a connect given the port it aims at as its own source port does.
UniqueFd self_connected() {
  sockaddr_in a;
  UniqueFd fd(testing::bound_loopback(a));
  EXPECT_GE(fd.get(), 0);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST(TcpPeerOwner, WhatACloseLeavesBehindAndAConnectionToItselfAreNoPeer) {
  const char* kGone = "the other end of the connection isn't on this machine or has closed";
  {
    SCOPED_TRACE("the peer closed: its row reads fin-wait-2, uid 0");
    Pair p = connected_pair();
    ASSERT_GE(p.server.get(), 0);
    p.client = UniqueFd(-1);
    pollfd wait{p.server.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 10'000), 1);  // its end of stream came, so it is past established
    for (auto owner : {tcp_peer_owner(p.server.get()), tcp_peer_owner_from_tables(p.server.get(), "/proc")}) {
      ASSERT_FALSE(owner) << *owner;
      EXPECT_EQ(owner.error().full_text(), kGone);
    }
  }
  {
    SCOPED_TRACE("a connection to itself");
    UniqueFd fd = self_connected();
    for (auto owner : {tcp_peer_owner(fd.get()), tcp_peer_owner_from_tables(fd.get(), "/proc")}) {
      ASSERT_FALSE(owner) << *owner;
      EXPECT_EQ(owner.error().full_text(), kGone);
    }
  }
  {
    SCOPED_TRACE("time-wait, asked of the kernel and read from the tables");
    Pair p = connected_pair();
    ASSERT_GE(p.server.get(), 0);
    if (!testing::kernel_answers_about(p.server.get()))
      GTEST_SKIP() << "this kernel can't be asked about connections (no TCP diagnostics): its time-wait answer "
                      "isn't there to check";
    sockaddr_in c{}, s{};
    socklen_t len = sizeof c;
    ::getsockname(p.client.get(), reinterpret_cast<sockaddr*>(&c), &len);
    len = sizeof s;
    ::getsockname(p.server.get(), reinterpret_cast<sockaddr*>(&s), &len);
    // The server's end asks, with the inode it had: a real one, so a time-wait row's inode of 0
    // is not what keeps that row from counting.
    struct stat own{};
    ASSERT_EQ(::fstat(p.server.get(), &own), 0);
    ASSERT_NE(own.st_ino, 0u);
    p.client = UniqueFd(-1);
    pollfd wait{p.server.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 10'000), 1);
    p.server = UniqueFd(-1);  // the client's end now waits out its time
    auto local = v4(127, 0, 0, 1, ntohs(c.sin_port)), remote = v4(127, 0, 0, 1, ntohs(s.sin_port));
    std::optional<TcpSocket> row;
    for (int i = 0; i < 200; ++i) {
      auto got = query_tcp_socket(local, remote);
      ASSERT_TRUE(got) << got.error().full_text();
      row = *got;
      if (row && row->state == TCP_TIME_WAIT) break;
      ::usleep(10'000);
    }
    ASSERT_TRUE(row);
    EXPECT_EQ(row->state, TCP_TIME_WAIT);
    EXPECT_EQ(row->uid, 0u);
    EXPECT_EQ(row->inode, 0u);
    EXPECT_FALSE(is_live_peer(*row, own.st_ino));
    auto table = read_file("/proc/net/tcp");
    ASSERT_TRUE(table);
    EXPECT_EQ(find_tcp_owner(*table, false, local, remote, own.st_ino), std::nullopt);
  }
}

// Several connections looked up at once: each answer in its place, also where the kernel can't
// be asked (as in a sandbox refusing netlink) and the tables answer for all of them together.
TEST(TcpPeerOwner, SeveralPeersAreLookedUpTogether) {
  Pair first = connected_pair(), second = connected_pair(), waiting = connected_pair(false, false, false);
  Pair hung_up = connected_pair();
  ASSERT_GE(first.server.get(), 0);
  ASSERT_GE(second.server.get(), 0);
  ASSERT_GE(hung_up.server.get(), 0);
  hung_up.client = UniqueFd(-1);
  pollfd wait{hung_up.server.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 10'000), 1);
  const int fds[] = {first.server.get(), hung_up.server.get(), -1, waiting.client.get(), second.client.get()};
  auto outcome = [](const std::vector<Result<uid_t>>& owners) {
    std::vector<std::string> out;
    for (const auto& o : owners) out.push_back(o ? std::to_string(*o) : o.error().full_text());
    return out;
  };
  const std::string own = std::to_string(::geteuid());
  const std::vector<std::string> expected = {
      own, "the other end of the connection isn't on this machine or has closed", "Bad file descriptor (os error 9)",
      own, own};
  EXPECT_EQ(outcome(tcp_peer_owners(fds)), expected);
  EXPECT_EQ(outcome(tcp_peer_owners_from_tables(fds, "/proc")), expected);
  std::vector<std::string> refused;
  bool filtered = false;
  std::thread([&] {
    filtered = testing::refuse_netlink_on_this_thread();
    if (filtered) refused = outcome(tcp_peer_owners(fds));
  }).join();
  ASSERT_TRUE(filtered);
  EXPECT_EQ(refused, expected);
}

// An end as the tables print it: each 32-bit word of the address as the integer it holds in
// memory, in hex, then the port.
std::string table_text(const TcpEndpoint& e, bool six) {
  std::string out;
  for (size_t i = six ? 0 : 3; i < 4; ++i) {
    uint32_t word;
    std::memcpy(&word, e.address.data() + i * 4, 4);
    out += fmt::format("{:08X}", word);
  }
  return out + fmt::format(":{:04X}", e.port);
}

// A row's change: its uid replaced, or the row dropped.
struct RowEdit {
  std::string local, remote;
  std::optional<std::string> uid;  // none: drop it
};
// `table` with `edits` made, and `extra` rows after its header.
std::string edited_table(std::string_view table, const std::vector<RowEdit>& edits, const std::string& extra = "") {
  std::string out;
  bool header = true;
  while (!table.empty()) {
    size_t nl = table.find('\n');
    std::string line(table.substr(0, nl));
    table = nl == std::string_view::npos ? std::string_view{} : table.substr(nl + 1);
    if (header) {
      out += line + "\n" + extra;
      header = false;
      continue;
    }
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    const RowEdit* edit = nullptr;
    for (const auto& e : edits)
      if (fields.size() > 9 && fields[1] == e.local && fields[2] == e.remote) edit = &e;
    if (edit && !edit->uid) continue;
    if (edit) fields[7] = *edit->uid;
    for (const auto& f : fields) out += " " + f;
    out += "\n";
  }
  return out;
}

// A listener that hasn't accepted the connection yet leaves its side without an owner of its own:
// Linux 6.1 was seen to report root's (uid 0) for it, 6.18 the listener's. The listener that took
// it names the owner, asked of the kernel and read from the tables, whatever uid that side
// carries; a listener of the other family at the same port took none of it. The kernel's and the
// tables' answers of 6.1 are stood in for on any kernel.
TEST(TcpPeerOwner, AConnectionNotYetAcceptedIsItsListeners) {
  const std::string own = std::to_string(::geteuid()), other = std::to_string(::geteuid() + 1);
  const std::string gone = "the other end of the connection isn't on this machine or has closed";
  struct Case {
    const char* what;
    std::string peer_uid;                     // what its side reports
    std::optional<std::string> listener_uid;  // none: the listener's row and answer are gone
    std::string expected;
    bool a_second_listener = false;           // of another account, at any address (tables only)
    std::optional<std::string> other_family_uid = std::nullopt;  // its port's listener of the other family
  };
  const Case cases[] = {
      {"root's, as Linux 6.1 reports it", "0", own, own},
      {"another account's", other, own, own},
      {"its listener another account's", own, other, other},
      {"its listener gone", own, std::nullopt, gone},
      {"two accounts listening", own, own, "the other end of the connection waits at a port more than one account listens on",
       true},
      {"its listener ours, the other family's another account's", own, own, own, false, other},
      {"its listener another account's, the other family's ours", own, other, other, false, own},
      {"its listener gone, the other family's ours", own, std::nullopt, gone, false, own},
  };
  const struct {
    const char* name;
    bool client_six, six;
  } families[] = {{"IPv4", false, false}, {"IPv6 socket to 127.0.0.1", true, false}, {"IPv6", true, true}};
  testing::ScratchDir proc;
  std::filesystem::create_directories(proc.path() / "net");
  for (const auto& f : families) {
    SCOPED_TRACE(f.name);
    Pair waiting = connected_pair(f.client_six, f.six, false);
    ASSERT_GE(waiting.client.get(), 0);
    sockaddr_storage mine{}, theirs{};
    socklen_t a = sizeof mine, b = sizeof theirs;
    ::getsockname(waiting.client.get(), reinterpret_cast<sockaddr*>(&mine), &a);
    ::getpeername(waiting.client.get(), reinterpret_cast<sockaddr*>(&theirs), &b);
    // The listener's side: its ends the client's the other way round.
    const TcpEndpoint side_local = endpoint(theirs), side_remote = endpoint(mine);
    ASSERT_TRUE(testing::holds_within(testing::promptly(), [&] {
      return testing::tcp_state_of(side_local, side_remote) == TCP_ESTABLISHED;
    }));
    sockaddr_storage at{};
    socklen_t at_len = sizeof at;
    ::getsockname(waiting.listener.get(), reinterpret_cast<sockaddr*>(&at), &at_len);
    const TcpEndpoint listening = endpoint(at);
    // The other family's listener at the same port: IPv6's any address, kept to IPv6, beside an
    // IPv4 listener; 127.0.0.1 beside one at ::1.
    sockaddr_storage other_at{};
    socklen_t other_len;
    if (f.six) {
      auto& in = reinterpret_cast<sockaddr_in&>(other_at);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in.sin_port = htons(listening.port);
      other_len = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(other_at);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_any;
      in6.sin6_port = htons(listening.port);
      other_len = sizeof in6;
    }
    UniqueFd other_family(::socket(other_at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int only = 1;
    if (!f.six) {
      ASSERT_EQ(::setsockopt(other_family.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only), 0);
    }
    ASSERT_EQ(::bind(other_family.get(), reinterpret_cast<sockaddr*>(&other_at), other_len), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(other_family.get(), 4), 0);
    const TcpEndpoint other_listening = endpoint(other_at);
    auto tcp = read_file("/proc/net/tcp"), tcp6 = read_file("/proc/net/tcp6");
    ASSERT_TRUE(tcp && tcp6);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      auto outcome = [](const Result<uid_t>& o) { return o ? std::to_string(*o) : o.error().full_text(); };
      {
        SCOPED_TRACE("read from the tables");
        const bool six = f.six;
        const std::vector<RowEdit> edits = {
            {table_text(side_local, six), table_text(side_remote, six), c.peer_uid},
            {table_text(listening, six), table_text(any_address_like(listening), six), c.listener_uid}};
        TcpEndpoint any_address = any_address_like(listening);
        any_address.port = listening.port;
        const std::string second =
            c.a_second_listener
                ? fmt::format("   9: {} {} 0A 00000000:00000000 00:00000000 00000000 {} 0 99 1\n",
                              table_text(any_address, six), table_text(any_address_like(listening), six), other)
                : "";
        const std::vector<RowEdit> other_edits = {{table_text(other_listening, !six),
                                                   table_text(any_address_like(other_listening), !six),
                                                   c.other_family_uid}};
        std::ofstream(proc.path() / "net" / "tcp", std::ios::trunc)
            << edited_table(*tcp, six ? other_edits : edits, six ? "" : second);
        std::ofstream(proc.path() / "net" / "tcp6", std::ios::trunc)
            << edited_table(*tcp6, six ? edits : other_edits, six ? second : "");
        EXPECT_EQ(outcome(tcp_peer_owner_from_tables(waiting.client.get(), proc.path())), c.expected);
      }
      if (c.a_second_listener) continue;  // the kernel names one listener
      if (!testing::kernel_answers_about(waiting.client.get())) continue;
      {
        SCOPED_TRACE("asked of the kernel");
        bool asked_for_the_side = false;
        KernelQuestions as_linux_6_1{[&](const TcpEndpoint& local, const TcpEndpoint& remote) -> Result<std::optional<TcpSocket>> {
          auto got = query_tcp_socket(local, remote);
          if (!got || !*got) return got;
          TcpSocket& s = **got;
          if (s.local == side_local && s.remote == side_remote) {
            asked_for_the_side = true;
            EXPECT_TRUE(is_unaccepted_peer(s)) << "state " << int(s.state) << " inode " << s.inode;
            s.uid = static_cast<uid_t>(std::stoul(c.peer_uid));
          } else if (s.state == TCP_LISTEN && s.local == other_listening) {
            if (!c.other_family_uid) return std::optional<TcpSocket>{};
            s.uid = static_cast<uid_t>(std::stoul(*c.other_family_uid));
          } else if (s.state == TCP_LISTEN) {
            if (!c.listener_uid) return std::optional<TcpSocket>{};
            s.uid = static_cast<uid_t>(std::stoul(*c.listener_uid));
          }
          return got;
        }};
        const int fd = waiting.client.get();
        EXPECT_EQ(outcome(tcp_peer_owners_asking({&fd, 1}, as_linux_6_1, "/proc").front()), c.expected);
        EXPECT_TRUE(asked_for_the_side);
      }
    }
    // The real kernel's answers, and its tables, on this machine.
    EXPECT_EQ(tcp_peer_owner(waiting.client.get()), ::geteuid());
    EXPECT_EQ(tcp_peer_owner_from_tables(waiting.client.get(), "/proc"), ::geteuid());
  }
}

// Linux 6.1 reads a socket's owner, then its inode, each apart: a peer accepted between the two
// reads shows root's owner beside a real inode. Root's owner is read once more, from the kernel
// or the tables; the second reading names the owner, root's too when it is root's again.
TEST(TcpPeerOwner, AnOwnerReadAsRootsIsReadOnceMore) {
  Pair p = connected_pair();
  ASSERT_GE(p.server.get(), 0);
  sockaddr_storage mine{}, theirs{};
  socklen_t a = sizeof mine, b = sizeof theirs;
  ::getsockname(p.client.get(), reinterpret_cast<sockaddr*>(&mine), &a);
  ::getpeername(p.client.get(), reinterpret_cast<sockaddr*>(&theirs), &b);
  const TcpEndpoint peer_local = endpoint(theirs), peer_remote = endpoint(mine);
  struct stat peer{};
  ASSERT_EQ(::fstat(p.server.get(), &peer), 0);
  const uid_t other = ::geteuid() + 1;
  struct Case {
    const char* what;
    uid_t first, second;  // the owner each reading shows
    uid_t expected;
    int readings;
  };
  const Case cases[] = {
      {"read while accepted: ours", 0, ::geteuid(), ::geteuid(), 2},
      {"read while accepted: another account's", 0, other, other, 2},
      {"root's both times", 0, 0, 0, 2},
      {"another account's at once", other, 0, other, 1},
  };
  testing::ScratchDir proc;
  std::filesystem::create_directories(proc.path() / "net");
  std::ofstream(proc.path() / "net" / "tcp6") << kHeader;
  const auto fifo = proc.path() / "net" / "tcp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int fd = p.client.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uid_t readings[] = {c.first, c.second};
    {
      SCOPED_TRACE("asked of the kernel");
      int asked = 0;
      KernelQuestions kernel{[&](const TcpEndpoint& local, const TcpEndpoint& remote) -> Result<std::optional<TcpSocket>> {
        auto got = query_tcp_socket(local, remote);
        if (got && *got && local == peer_local && remote == peer_remote) (*got)->uid = readings[std::min(asked++, 1)];
        return got;
      }};
      EXPECT_EQ(tcp_peer_owners_asking({&fd, 1}, kernel, "/proc").front(), c.expected);
      EXPECT_EQ(asked, c.readings);
    }
    {
      SCOPED_TRACE("read from the tables");
      // The table is a pipe whose writer serves one reading after another, then tables without
      // the row, so a reading too many finds none rather than waiting for good. The reader is this
      // process: a reading starts once its descriptor is there and ends once it has gone.
      auto reader_holds_it = [&](bool holds, int writer_fd) {
        return testing::holds_within(testing::promptly(), [&] {
          std::error_code ec;
          for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec))
            if (entry.path().filename() != std::to_string(writer_fd) &&
                std::filesystem::read_symlink(entry.path(), ec) == fifo)
              return holds;
          return !holds;
        });
      };
      std::atomic<int> served{0};
      std::jthread writer([&](std::stop_token stop) {
        for (int n = 0; !stop.stop_requested(); ++n) {
          int out = -1;
          while (!stop.stop_requested() && (out = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (out < 0) return;
          EXPECT_TRUE(reader_holds_it(true, out));
          ::fcntl(out, F_SETFL, 0);
          std::string table(kHeader);
          if (n < 2)
            table += fmt::format("   0: {} {} 01 00000000:00000000 00:00000000 00000000 {} 0 {} 1\n",
                                 table_text(peer_local, false), table_text(peer_remote, false), readings[n],
                                 peer.st_ino);
          EXPECT_EQ(::write(out, table.data(), table.size()), static_cast<ssize_t>(table.size()));
          ++served;  // before the close, which ends the reading
          ::close(out);
          EXPECT_TRUE(reader_holds_it(false, -1));
        }
      });
      EXPECT_EQ(tcp_peer_owner_from_tables(fd, proc.path()), c.expected);
      EXPECT_EQ(served.load(), c.readings);
    }
  }
}

TEST(TcpPeerOwner, APeerOfAnotherAccountFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  sockaddr_in a;
  UniqueFd listener(testing::bound_loopback(a));
  ASSERT_GE(listener.get(), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  int hold[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls until _exit.
    ::close(hold[1]);
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        char c;
        (void)!::read(hold[0], &c, 1);  // stays connected until the parent is done
      }
    }
    ::_exit(0);
  }
  ::close(hold[0]);
  UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(server.get(), 0);
  EXPECT_EQ(tcp_peer_owner(server.get()), 65534u);
  auto r = check_peer_is_own(server.get());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "the other end of the connection belongs to another account");
  ::close(hold[1]);
  ::waitpid(child, nullptr, 0);
}

// Another account's listener that hasn't accepted our connection yet: its side has no owner of
// its own, which Linux 6.1 reports as root's, so root must not take it for its own.
TEST(TcpPeerOwner, AConnectionAnotherAccountHasNotAcceptedYetIsItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another account";
  int hold[2], told[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls until _exit.
    ::close(hold[1]);
    ::close(told[0]);
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && ::write(told[1], &a, sizeof a) == sizeof a) {
        char c;
        (void)!::read(hold[0], &c, 1);  // listens, never accepting, until the parent is done
      }
    }
    ::_exit(0);
  }
  ::close(hold[0]);
  ::close(told[1]);
  sockaddr_in a{};
  ASSERT_EQ(::read(told[0], &a, sizeof a), static_cast<ssize_t>(sizeof a));
  ::close(told[0]);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(tcp_peer_owner(client.get()), 65534u);
  EXPECT_EQ(tcp_peer_owner_from_tables(client.get(), "/proc"), 65534u);
  auto r = check_peer_is_own(client.get());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "the other end of the connection belongs to another account");
  ::close(hold[1]);
  ::waitpid(child, nullptr, 0);
}

TEST(TcpPeerOwner, TheTablesNameAnotherAccountOrNoRow) {
  Pair p = connected_pair();
  ASSERT_GE(p.server.get(), 0);
  auto proc = std::filesystem::temp_directory_path() / ("orvex-proc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(proc / "net");
  // The real table with every owner changed to one that isn't ours.
  auto real = read_file("/proc/net/tcp");
  ASSERT_TRUE(real);
  std::string forged;
  std::string_view rest = *real;
  bool first = true;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string line(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!first) {
      // columns: sl local rem st tx:rx tr:when retrnsmt uid
      size_t pos = 0;
      for (int field = 0; field < 7; ++field) {
        pos = line.find_first_not_of(' ', pos);
        pos = line.find(' ', pos);
      }
      pos = line.find_first_not_of(' ', pos);
      size_t end = line.find(' ', pos);
      line.replace(pos, end - pos, std::to_string(::geteuid() + 1));
    }
    first = false;
    forged += line + "\n";
  }
  std::ofstream(proc / "net" / "tcp") << forged;
  auto r = check_owner_is_own(tcp_peer_owner_from_tables(p.client.get(), proc));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the other end of the connection belongs to another account");
  std::ofstream(proc / "net" / "tcp") << kHeader;
  EXPECT_FALSE(check_owner_is_own(tcp_peer_owner_from_tables(p.client.get(), proc)));
  std::filesystem::remove_all(proc);
}

// However long another account's connections make the table, it is read to its end: the peer's
// row may come last. A line too long to be a row is passed over.
TEST(TcpPeerOwner, TheTablesAreReadToTheirEndWhateverTheirLength) {
  Pair p = connected_pair();
  ASSERT_GE(p.server.get(), 0);
  auto real = read_file("/proc/net/tcp");
  ASSERT_TRUE(real);
  const size_t header_end = real->find('\n') + 1;
  const std::string other =
      "   0: 0100007F:0001 0100007F:0002 01 00000000:00000000 00:00000000 00000000  1234        0 1 1 "
      "0000000000000000 20 4 30 10 -1\n";
  struct Case {
    const char* what;
    std::string before_the_rows;
  };
  std::string many;
  while (many.size() <= (96u << 20)) many += other;
  const Case cases[] = {
      {"rows of other connections past any size once read whole", std::move(many)},
      {"a line longer than a row", std::string(300u << 10, 'x') + "\n" + other},
      {"a line longer than a row at the first piece's end", std::string((256u << 10) - 1, 'x') + "\n"},
  };
  testing::ScratchDir proc;
  std::filesystem::create_directories(proc.path() / "net");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream out(proc.path() / "net" / "tcp", std::ios::binary | std::ios::trunc);
      out << real->substr(0, header_end) << c.before_the_rows << real->substr(header_end);
    }
    EXPECT_EQ(tcp_peer_owner_from_tables(p.server.get(), proc.path()), ::geteuid());
  }
}

// A listener that takes a connection only once its first bytes come (TCP_DEFER_ACCEPT) keeps its
// side a request socket after the client's connect() has returned: what a busy machine's kernel
// shows for a moment (Linux 6.1 on a loaded machine), held here for as long as the test wants.
struct Settling {
  UniqueFd listener{-1}, client{-1};
};
Settling settling_connection() {
  Settling c;
  sockaddr_in a;
  c.listener = UniqueFd(testing::bound_loopback(a));
  int defer = 60;
  EXPECT_EQ(::setsockopt(c.listener.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer), 0);
  EXPECT_EQ(::listen(c.listener.get(), 4), 0);
  c.client = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(c.client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return c;
}

// The listener's side still settling is waited for, asked of the kernel or read from the tables:
// once it is established its owner counts; one that never settles fails soon after the limit,
// saying so.
TEST(TcpPeerOwner, APeerStillSettlingIsWaitedFor) {
  using Clock = std::chrono::steady_clock;
  KernelQuestions kernel{query_tcp_socket};
  struct Case {
    const char* what;
    bool tables;
    bool settles;
  };
  const Case cases[] = {
      {"asked of the kernel, settles", false, true},
      {"read from the tables, settles", true, true},
      {"asked of the kernel, never settles", false, false},
      {"read from the tables, never settles", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settling s = settling_connection();
    ASSERT_GE(s.client.get(), 0);
    {
      sockaddr_storage mine{}, theirs{};
      socklen_t a = sizeof mine, b = sizeof theirs;
      ::getsockname(s.client.get(), reinterpret_cast<sockaddr*>(&mine), &a);
      ::getpeername(s.client.get(), reinterpret_cast<sockaddr*>(&theirs), &b);
      ASSERT_EQ(testing::tcp_state_of(endpoint(theirs), endpoint(mine)), TCP_SYN_RECV);
    }
    // Before the sender starts: a test thread held up past the sender's pause can't make the wait
    // look short.
    const auto start = Clock::now();
    std::jthread sender;
    if (c.settles) {
      sender = std::jthread([fd = s.client.get()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)!::write(fd, "x", 1);
      });
    }
    const int fd = s.client.get();
    // A look-up that waited on past its limit is let go by the byte that settles the peer.
    testing::ReleasableCall<Result<uid_t>> lookup(
        [&, fd] {
          return c.tables ? tcp_peer_owner_from_tables(fd, "/proc")
                          : std::move(tcp_peer_owners_asking({&fd, 1}, kernel, "/proc").front());
        },
        [fd] { (void)!::write(fd, "x", 1); });
    auto ended = lookup.within(kSettleLimit + testing::promptly());
    const auto took = Clock::now() - start;
    ASSERT_TRUE(ended) << "the look-up was still waiting after its limit";
    auto& owner = *ended;
    if (c.settles) {
      EXPECT_EQ(owner, ::geteuid());
      EXPECT_GE(took, std::chrono::milliseconds(250));
    } else {
      ASSERT_FALSE(owner) << *owner;
      EXPECT_EQ(owner.error().full_text(), "the other end of the connection didn't finish connecting");
      EXPECT_GE(took, kSettleLimit - std::chrono::milliseconds(100));
    }
    EXPECT_LT(took, kSettleLimit + testing::promptly());
  }
}

// A kernel whose socket diagnostics lack their TCP part (its module missing, or module loading
// off) answers "no such socket" for every connection, its own end too: the tables answer
// instead. A kernel that knows the connection's own end but not the peer has no such peer.
TEST(TcpPeerOwner, AKernelThatKnowsNoSocketAtAllGivesWayToTheTables) {
  Pair p = connected_pair(), hung_up = connected_pair();
  ASSERT_GE(p.server.get(), 0);
  ASSERT_GE(hung_up.server.get(), 0);
  hung_up.client = UniqueFd(-1);
  pollfd wait{hung_up.server.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 10'000), 1);
  int questions = 0;
  const SocketQuery knows_none = [&](const TcpEndpoint&, const TcpEndpoint&) -> Result<std::optional<TcpSocket>> {
    ++questions;
    return std::optional<TcpSocket>{};
  };
  const SocketQuery knows_only_own_ends = [&](const TcpEndpoint& local,
                                              const TcpEndpoint& remote) -> Result<std::optional<TcpSocket>> {
    ++questions;
    auto got = query_tcp_socket(local, remote);
    // The hung-up peer's orphaned end is unknown to it, this process's own sockets are known.
    if (got && *got && (*got)->inode == 0) return std::optional<TcpSocket>{};
    return got;
  };
  const std::string own = std::to_string(::geteuid());
  const std::string gone = "the other end of the connection isn't on this machine or has closed";
  struct Case {
    const char* what;
    const SocketQuery& ask;
    std::vector<std::string> expected;
    int questions_first, questions_again;  // of the kernel, in a first look-up and a second
  };
  const int per_peer = ::geteuid() == 0 ? 2 : 1;
  const Case cases[] = {
      // Once the kernel is seen to know nothing it isn't asked again, in this look-up or later.
      {"a kernel that knows no socket", knows_none, {own, own, gone}, 2, 0},
      // Each live peer once, twice where it is root's; the hung-up one and its own end.
      {"a kernel that knows the connections' own ends", knows_only_own_ends, {own, own, gone}, 2 * per_peer + 2,
       2 * per_peer + 2},
  };
  const int fds[] = {p.server.get(), p.client.get(), hung_up.server.get()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KernelQuestions kernel{c.ask};
    for (int expected_questions : {c.questions_first, c.questions_again}) {
      questions = 0;
      std::vector<std::string> got;
      for (const auto& o : tcp_peer_owners_asking(fds, kernel, "/proc"))
        got.push_back(o ? std::to_string(*o) : o.error().full_text());
      EXPECT_EQ(got, c.expected);
      EXPECT_EQ(questions, expected_questions);
    }
  }
}

// "Knows no socket" lasts for the process, so only a kernel that can't place a connection known
// to be there earns it: not one whose connection was reset between the two questions, nor one
// whose second answer failed (a receive time-out on a loaded machine).
TEST(TcpPeerOwner, AKernelIsTakenToKnowNoSocketOnlyWhenItCantPlaceALiveOne) {
  const std::string own = std::to_string(::geteuid());
  const std::string gone = "the other end of the connection isn't on this machine or has closed";
  struct Case {
    const char* what;
    // Answers question `n` (0: the peer, 1: the connection's own end) about `p`.
    std::function<Result<std::optional<TcpSocket>>(int n, Pair& p)> answer;
    std::string expected;
    bool knows_none;
  };
  const Case cases[] = {
      {"reset between the questions",
       [](int n, Pair& p) -> Result<std::optional<TcpSocket>> {
         if (n == 0) {
           linger now{1, 0};
           ::setsockopt(p.client.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
           p.client = UniqueFd(-1);
           EXPECT_TRUE(testing::holds_within(testing::promptly(), [&] {
             tcp_info info{};
             socklen_t size = sizeof info;
             return ::getsockopt(p.server.get(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
                    info.tcpi_state == TCP_CLOSE;
           }));
         }
         return std::optional<TcpSocket>{};
       },
       gone, false},
      {"the second answer failed",
       [](int n, Pair&) -> Result<std::optional<TcpSocket>> {
         if (n == 0) return std::optional<TcpSocket>{};
         return fail(errno_error(EAGAIN));
       },
       own, false},
      {"neither end known, the connection there", [](int, Pair&) -> Result<std::optional<TcpSocket>> {
         return std::optional<TcpSocket>{};
       },
       own, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p = connected_pair();
    ASSERT_GE(p.server.get(), 0);
    int n = 0;
    KernelQuestions kernel{[&](const TcpEndpoint&, const TcpEndpoint&) { return c.answer(n++, p); }};
    const int fd = p.server.get();
    auto owner = tcp_peer_owners_asking({&fd, 1}, kernel, "/proc").front();
    EXPECT_EQ(owner ? std::to_string(*owner) : owner.error().full_text(), c.expected);
    EXPECT_EQ(kernel.knows_no_socket.load(), c.knows_none);
  }
}

}  // namespace
}  // namespace orvex
