#include "base/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/files.h"

namespace orvex {
namespace {

// The tables are small (one row per socket); this bounds a hostile-sized read all the same.
constexpr uint64_t kTableLimit = 64ull << 20;

std::optional<uint32_t> hex_word(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

// The kernel prints each 32-bit word of the address as the host-order integer it holds in
// memory; the bytes come back by storing the word the same way.
std::optional<TcpEndpoint> parse_endpoint(std::string_view text, bool six) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view addr = text.substr(0, colon), port = text.substr(colon + 1);
  size_t words = six ? 4 : 1;
  if (addr.size() != words * 8 || port.size() != 4) return std::nullopt;
  TcpEndpoint e;
  uint8_t raw[16] = {};
  for (size_t i = 0; i < words; ++i) {
    auto w = hex_word(addr.substr(i * 8, 8));
    if (!w) return std::nullopt;
    std::memcpy(raw + i * 4, &*w, 4);
  }
  if (six) {
    std::memcpy(e.address.data(), raw, 16);
  } else {
    e.address[10] = e.address[11] = 0xff;
    std::memcpy(e.address.data() + 12, raw, 4);
  }
  auto p = hex_word(port);
  if (!p) return std::nullopt;
  e.port = static_cast<uint16_t>(*p);
  return e;
}

std::optional<uid_t> parse_uid(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uid_t>(v);
}

std::optional<TcpEndpoint> endpoint_of(const sockaddr_storage& sa) {
  TcpEndpoint e;
  if (sa.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
    e.address[10] = e.address[11] = 0xff;
    std::memcpy(e.address.data() + 12, &in.sin_addr, 4);
    e.port = ntohs(in.sin_port);
    return e;
  }
  if (sa.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
    std::memcpy(e.address.data(), &in6.sin6_addr, 16);
    e.port = ntohs(in6.sin6_port);
    return e;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> find_tcp_owner(std::string_view table, bool six, const TcpEndpoint& local,
                                    const TcpEndpoint& remote) {
  bool header = true;
  while (!table.empty()) {
    size_t nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view{} : table.substr(nl + 1);
    if (header) {  // the first line names the columns
      header = false;
      continue;
    }
    // sl local rem st tx:rx tr:when retrnsmt uid ...
    std::string_view fields[8];
    size_t n = 0;
    size_t i = 0;
    while (n < 8 && i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > start) fields[n++] = line.substr(start, i - start);
    }
    if (n < 8) continue;
    auto l = parse_endpoint(fields[1], six);
    auto r = parse_endpoint(fields[2], six);
    if (!l || !r || *l != local || *r != remote) continue;
    if (auto uid = parse_uid(fields[7])) return uid;
  }
  return std::nullopt;
}

Result<uid_t> tcp_peer_owner(int fd, const std::filesystem::path& proc_root) {
  sockaddr_storage mine{}, theirs{};
  socklen_t mine_len = sizeof mine, theirs_len = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0) return fail(errno_error(errno));
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0) return fail(errno_error(errno));
  auto local = endpoint_of(mine), remote = endpoint_of(theirs);
  if (!local || !remote) return fail("not a TCP connection");
  // The peer's row has the ends the other way round.
  for (bool six : {false, true}) {
    auto table = read_file(proc_root / "net" / (six ? "tcp6" : "tcp"), kTableLimit);
    if (!table) continue;  // a kernel without IPv6 has no tcp6 table
    if (auto uid = find_tcp_owner(*table, six, *remote, *local)) return *uid;
  }
  return fail("the other end of the connection isn't on this machine or has closed");
}

Status check_peer_is_own(int fd, const std::filesystem::path& proc_root) {
  auto owner = tcp_peer_owner(fd, proc_root);
  if (!owner) return fail(std::move(owner.error()));
  if (*owner != ::geteuid()) return fail("the other end of the connection belongs to another account");
  return {};
}

}  // namespace orvex
