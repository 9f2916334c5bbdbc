#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/socket_owner.h"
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

TEST(FindTcpOwner, MatchesBothEndsOfARow) {
  // 127.0.0.1 prints as 0100007F on a little-endian machine: the word as it sits in memory.
  std::string table = std::string(kHeader) +
      "   0: 0100007F:B8A3 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
      "   1: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
      "   2: 0100007F:9C40 0100007F:B8A3 01 00000000:00000000 00:00000000 00000000  1002        0 3 1\n";
  EXPECT_EQ(find_tcp_owner(table, false, v4(127, 0, 0, 1, 0xB8A3), v4(127, 0, 0, 1, 0x9C40)), 1001u);
  EXPECT_EQ(find_tcp_owner(table, false, v4(127, 0, 0, 1, 0x9C40), v4(127, 0, 0, 1, 0xB8A3)), 1002u);
  EXPECT_EQ(find_tcp_owner(table, false, v4(127, 0, 0, 1, 0x9C40), v4(127, 0, 0, 1, 1)), std::nullopt);
}

TEST(FindTcpOwner, ReadsMappedAddressesOfTheSixTable) {
  std::string table = std::string(kHeader) +
      "   0: 0000000000000000FFFF00000100007F:B8A3 0000000000000000FFFF00000100007F:9C40 01 "
      "00000000:00000000 00:00000000 00000000  4242        0 3 1\n";
  EXPECT_EQ(find_tcp_owner(table, true, v4(127, 0, 0, 1, 0xB8A3), v4(127, 0, 0, 1, 0x9C40)), 4242u);
}

TEST(FindTcpOwner, SkipsRowsThatDoNotParse) {
  for (std::string row : {
           "   0: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000\n",  // no uid
           "   0: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  -1 0\n",
           "   0: 0100007G:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  7 0\n",
           "   0: 0100007F:B8A 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  7 0\n",
           "   0: 0100007F:B8A3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  99999999999 0\n",
       }) {
    EXPECT_EQ(find_tcp_owner(std::string(kHeader) + row, false, v4(127, 0, 0, 1, 0xB8A3),
                             v4(127, 0, 0, 1, 0x9C40)),
              std::nullopt)
        << row;
  }
  // The header is never a row, whatever it holds.
  EXPECT_EQ(find_tcp_owner("   0: 0100007F:B8A3 0100007F:9C40 01 0:0 0:0 0 7 0\n", false,
                           v4(127, 0, 0, 1, 0xB8A3), v4(127, 0, 0, 1, 0x9C40)),
            std::nullopt);
}

struct Pair {
  UniqueFd client{-1}, server{-1};
};

Pair connected_pair() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
  Pair p;
  p.client = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(p.client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  p.server = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return p;
}

TEST(TcpPeerOwner, BothEndsOfARealConnectionAreOurOwn) {
  Pair p = connected_pair();
  ASSERT_GE(p.server.get(), 0);
  EXPECT_EQ(tcp_peer_owner(p.client.get()), ::geteuid());
  EXPECT_EQ(tcp_peer_owner(p.server.get()), ::geteuid());
  EXPECT_TRUE(check_peer_is_own(p.client.get()));
}

TEST(TcpPeerOwner, APeerOfAnotherAccountOrNoRowFails) {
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
  auto r = check_peer_is_own(p.client.get(), proc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the other end of the connection belongs to another account");
  std::ofstream(proc / "net" / "tcp") << kHeader;
  EXPECT_FALSE(check_peer_is_own(p.client.get(), proc));
  std::filesystem::remove_all(proc);
}

}  // namespace
}  // namespace orvex
