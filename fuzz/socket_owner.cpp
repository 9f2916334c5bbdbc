// The kernel's descriptions of a connection as the owner check reads them: the text of the
// connection tables and the bytes of the socket query's answer.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

#include "base/socket_owner.h"
#include "fuzz_target.h"

namespace {

orvex::TcpEndpoint loopback(uint16_t port) {
  orvex::TcpEndpoint e;
  e.address[10] = e.address[11] = 0xff;
  e.address[12] = 127, e.address[15] = 1;
  e.port = port;
  return e;
}

bool holds(std::string_view text, std::string_view what) {
  return std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == b;
         }) != text.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size == 0) return 0;
  // The first byte picks the reader: bit 0 the query's answer, else the tables (bit 1: tcp6).
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode & 1) {
    auto got = read_sock_diag_reply({data, size}, 7);
    if (got && *got && size < 16 + 72) __builtin_trap();  // a socket takes a whole message
    return 0;
  }
  const bool six = mode & 2;
  std::string_view text = fuzz::text_of(data, size);
  auto owner = find_tcp_owner(text, six, loopback(0xB8A3), loopback(0x9C40), 4711);
  // One pass for several peers answers each as a pass for it alone does.
  const orvex::PeerQuery queries[] = {{loopback(0x9C40), loopback(0xB8A3), 4711},
                                      {loopback(0xB8A3), loopback(0x9C40), 4711},
                                      {loopback(0xB8A3), loopback(0x9C40), 0}};
  auto owners = find_tcp_owners(text, six, queries);
  for (size_t i = 0; i < std::size(queries); ++i)
    if (owners[i] != find_tcp_owner(text, six, queries[i].local, queries[i].remote, queries[i].own_inode)) __builtin_trap();
  // A row that names an owner prints both ends as the table writes them.
  if (owner) {
    std::string_view prefix = six ? "0000000000000000FFFF0000" : "";
    if (!holds(text, std::string(prefix) + "0100007F:B8A3") || !holds(text, std::string(prefix) + "0100007F:9C40"))
      __builtin_trap();
  }
  return 0;
}
