// A connection's state as the tests read it where the kernel can't be asked: from the tables,
// for a socket of either family.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/bounded.h"
#include "support/tcp_state.h"

namespace orvex::testing {
namespace {

sockaddr_storage loopback(int family) {
  sockaddr_storage a{};
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
  }
  return a;
}

// 127.0.0.1 as an IPv6 socket names it.
sockaddr_storage mapped_loopback() {
  sockaddr_storage a{};
  auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr);
  return a;
}

void set_port(sockaddr_storage& a, uint16_t port) {
  if (a.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(a).sin_port = htons(port);
  else reinterpret_cast<sockaddr_in6&>(a).sin6_port = htons(port);
}

struct Ends {
  TcpEndpoint local, remote;
};
Ends ends_of(int fd) {
  sockaddr_storage mine{}, theirs{};
  socklen_t a = sizeof mine, b = sizeof theirs;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &a);
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &b);
  return {endpoint_of(mine).value_or(TcpEndpoint{}), endpoint_of(theirs).value_or(TcpEndpoint{})};
}

// Each end of a connection as a socket of its family shows it (an IPv4 one on an IPv6 socket
// with mapped addresses, in net/tcp6), established, then the listener's side left to close.
TEST(TcpState, TheTablesShowAConnectionOfEitherFamily) {
  struct Case {
    const char* what;
    int listener_family;
    sockaddr_storage listen_at;
    int client_family;
    sockaddr_storage connect_to;
  };
  const Case cases[] = {
      {"IPv4", AF_INET, loopback(AF_INET), AF_INET, loopback(AF_INET)},
      {"IPv6", AF_INET6, loopback(AF_INET6), AF_INET6, loopback(AF_INET6)},
      {"IPv4 accepted on an IPv6 socket", AF_INET6, mapped_loopback(), AF_INET, loopback(AF_INET)},
      {"IPv4 made from an IPv6 socket", AF_INET, loopback(AF_INET), AF_INET6, mapped_loopback()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int listener = ::socket(c.listener_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    int off = 0;
    if (c.listener_family == AF_INET6) ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_storage at = c.listen_at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(listener);
      GTEST_SKIP() << c.what << " can't be listened for here";
    }
    socklen_t len = sizeof at;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    sockaddr_storage to = c.connect_to;
    set_port(to, ntohs(reinterpret_cast<sockaddr_in&>(at).sin_port));  // at the same place in both families
    int client = ::socket(c.client_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.client_family == AF_INET6) ::setsockopt(client, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    const Ends theirs = ends_of(accepted), mine = ends_of(client);
    ASSERT_EQ(tcp_state_in_tables(mine.local, mine.remote), TCP_ESTABLISHED);
    ASSERT_EQ(tcp_state_in_tables(theirs.local, theirs.remote), TCP_ESTABLISHED);
    EXPECT_EQ(tcp_state_in_tables(theirs.remote, theirs.remote), 0);  // no such connection
    ::close(client);
    EXPECT_TRUE(holds_within(promptly(), [&] { return tcp_state_in_tables(theirs.local, theirs.remote) == TCP_CLOSE_WAIT; }));
    EXPECT_EQ(tcp_state_of(theirs.local, theirs.remote), TCP_CLOSE_WAIT);
    ::close(accepted);
    ::close(listener);
  }
}

}  // namespace
}  // namespace orvex::testing
