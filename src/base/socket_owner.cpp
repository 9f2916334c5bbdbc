#include "base/socket_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>
#include <tuple>

#include "base/files.h"
#include "base/unique_fd.h"

namespace orvex {
namespace {

// The tables are read a piece at a time, so a table made long by many connections (another
// account's among them) is read whole in little memory.
constexpr size_t kTablePiece = 256u << 10;
// A row is some 150 bytes; a longer line is no row, and is passed over.
constexpr size_t kLongestRow = 64u << 10;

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

std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::optional<uid_t> parse_uid(std::string_view text) {
  auto v = text.size() <= 10 ? parse_decimal(text) : std::nullopt;
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<uid_t>(*v);
}

bool is_mapped(const TcpEndpoint& e) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(e.address.data(), kPrefix, sizeof kPrefix) == 0;
}

TcpEndpoint endpoint_from_diag(uint8_t family, const uint32_t (&address)[4], uint16_t port_be) {
  TcpEndpoint e;
  if (family == AF_INET) {
    e.address[10] = e.address[11] = 0xff;
    std::memcpy(e.address.data() + 12, &address[0], 4);
  } else {
    std::memcpy(e.address.data(), address, 16);
  }
  e.port = ntohs(port_be);
  return e;
}

struct Ends {
  TcpEndpoint local, remote;
  uint64_t inode = 0;
};

Result<Ends> ends_of(int fd) {
  sockaddr_storage mine{}, theirs{};
  socklen_t mine_len = sizeof mine, theirs_len = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0) return fail(errno_error(errno));
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0) return fail(errno_error(errno));
  auto local = endpoint_of(mine), remote = endpoint_of(theirs);
  if (!local || !remote) return fail("not a TCP connection");
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(errno_error(errno));
  return Ends{*local, *remote, static_cast<uint64_t>(st.st_ino)};
}

bool is_any_address(const TcpEndpoint& e) {
  static constexpr std::array<uint8_t, 16> kNone{}, kMappedNone{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return e.address == kNone || e.address == kMappedNone;
}

// Matches a table's rows, fed as whole lines in any number of pieces, with the queries.
class TableMatcher {
 public:
  TableMatcher(bool six, std::span<const PeerQuery> queries)
      : six_(six), queries_(queries), found_(queries.size()), order_(queries.size()), by_port_(queries.size()),
        open_(queries.size()) {
    // The queries by their ends, and by their port for the listeners, so each row is looked up
    // rather than compared with every query.
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = by_port_[i] = i;
    std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
      return ends_less(queries_[a].local, queries_[a].remote, queries_[b].local, queries_[b].remote);
    });
    std::sort(by_port_.begin(), by_port_.end(),
              [&](size_t a, size_t b) { return queries_[a].local.port < queries_[b].local.port; });
  }

  // Whether every query is answered by a live peer. One found not yet accepted waits for the
  // table's end: any row may name another of its listeners.
  bool done() const { return open_ == 0; }

  // What the table says of query `i`'s peer, once it is read.
  struct Found {
    std::optional<uid_t> owner;
    bool settling = false;      // found only still settling
    bool many_owners = false;   // not accepted yet, at a port several accounts listen on
  };
  Found result(size_t i) const {
    const Query& q = found_[i];
    if (q.owner) return {q.owner};
    if (q.unaccepted && q.listeners_disagree) return {std::nullopt, false, true};
    if (q.unaccepted && q.listener) return {q.listener};
    return {std::nullopt, q.settling && !q.unaccepted};
  }

  // `lines` ends at a line's end, or at the table's.
  void feed(std::string_view lines) {
    while (!lines.empty() && open_ > 0) {
      size_t nl = lines.find('\n');
      std::string_view line = lines.substr(0, nl);
      lines = nl == std::string_view::npos ? std::string_view{} : lines.substr(nl + 1);
      if (header_) {  // the first line names the columns
        header_ = false;
        continue;
      }
      row(line);
    }
  }

 private:
  struct Query {
    std::optional<uid_t> owner;  // of a live peer
    bool settling = false, unaccepted = false;
    std::optional<uid_t> listener;
    bool listeners_disagree = false;
  };

  static bool ends_less(const TcpEndpoint& al, const TcpEndpoint& ar, const TcpEndpoint& bl, const TcpEndpoint& br) {
    return std::tie(al.address, al.port, ar.address, ar.port) < std::tie(bl.address, bl.port, br.address, br.port);
  }

  void row(std::string_view line) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    std::string_view fields[10];
    size_t n = 0;
    size_t i = 0;
    auto split_to = [&](size_t count) {
      while (n < count && i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields[n++] = line.substr(start, i - start);
      }
    };
    // Most rows are other connections: their ends decide before the rest is read.
    split_to(3);
    if (n < 3) return;
    auto l = parse_endpoint(fields[1], six_);
    auto r = parse_endpoint(fields[2], six_);
    if (!l || !r) return;
    const bool may_listen = r->port == 0 && is_any_address(*r);
    auto first = std::lower_bound(order_.begin(), order_.end(), 0, [&](size_t q, int) {
      return ends_less(queries_[q].local, queries_[q].remote, *l, *r);
    });
    const bool matches = first != order_.end() && queries_[*first].local == *l && queries_[*first].remote == *r;
    auto port_first = std::lower_bound(by_port_.begin(), by_port_.end(), l->port,
                                       [&](size_t q, uint16_t port) { return queries_[q].local.port < port; });
    const bool port_matches = may_listen && port_first != by_port_.end() && queries_[*port_first].local.port == l->port;
    if (!matches && !port_matches) return;
    split_to(10);
    if (n < 10) return;
    auto state = fields[3].size() == 2 ? hex_word(fields[3]) : std::nullopt;
    auto uid = parse_uid(fields[7]);
    auto inode = parse_decimal(fields[9]);
    if (!state || !uid || !inode) return;
    TcpSocket found{*l, *r, static_cast<uint8_t>(*state), *uid, *inode};
    if (port_matches) {
      for (auto q = port_first; q != by_port_.end() && queries_[*q].local.port == l->port; ++q) {
        if (!listens_at(found, queries_[*q].local)) continue;
        Query& f = found_[*q];
        if (f.listener && *f.listener != found.uid) f.listeners_disagree = true;
        f.listener = found.uid;
      }
    }
    if (!matches) return;
    for (auto q = first; q != order_.end() && queries_[*q].local == *l && queries_[*q].remote == *r; ++q) {
      Query& f = found_[*q];
      if (f.owner) continue;
      if (is_settling_peer(found, queries_[*q].own_inode)) f.settling = true;
      if (is_unaccepted_peer(found)) f.unaccepted = true;
      if (!is_live_peer(found, queries_[*q].own_inode)) continue;
      f.owner = found.uid;
      --open_;
    }
  }

  bool six_;
  std::span<const PeerQuery> queries_;
  std::vector<Query> found_;
  std::vector<size_t> order_, by_port_;
  size_t open_;
  bool header_ = true;
};

// Feeds the table at `path` to `matcher` a piece at a time, until it is read or every query is
// answered. False when it can't be opened or read.
bool match_table(const std::filesystem::path& path, TableMatcher& matcher) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  std::string buffer;
  bool passing_over = false;  // the rest of a line too long to be a row
  char piece[4096];
  while (!matcher.done()) {
    ssize_t n = ::read(fd.get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    std::string_view got(piece, static_cast<size_t>(n));
    if (passing_over) {
      size_t nl = got.find('\n');
      if (nl == std::string_view::npos) continue;
      got.remove_prefix(nl + 1);
      passing_over = false;
    }
    buffer.append(got);
    if (buffer.size() < kTablePiece) continue;
    size_t last = buffer.rfind('\n');
    if (last == std::string::npos) {
      if (buffer.size() > kLongestRow) {
        buffer.clear();
        passing_over = true;
      }
      continue;
    }
    matcher.feed(std::string_view(buffer).substr(0, last + 1));
    buffer.erase(0, last + 1);
  }
  matcher.feed(buffer);
  return true;
}

const char kGone[] = "the other end of the connection isn't on this machine or has closed";
const char kManyOwners[] = "the other end of the connection waits at a port more than one account listens on";

// Looks up the peers of `which` in the tables under `proc_root`, each table read once; a peer
// found in none keeps the error already in `owners`, and one found only still settling is added
// to `settling`.
void owners_from_tables(std::span<const Ends> ends, std::span<const size_t> which, const std::filesystem::path& proc_root,
                        std::vector<Result<uid_t>>& owners, std::vector<size_t>& settling) {
  std::vector<bool> seen_settling(ends.size());
  std::vector<PeerQuery> queries;
  std::vector<size_t> at;
  for (size_t i : which) {
    // The peer's socket has the ends the other way round.
    queries.push_back({ends[i].remote, ends[i].local, ends[i].inode});
    at.push_back(i);
  }
  // A connection not yet accepted is of its listener's family, so each table is matched alone:
  // a listener in the other one took none of its connections.
  for (bool six : {false, true}) {
    if (queries.empty()) return;
    TableMatcher matcher(six, queries);
    // A kernel without IPv6 has no tcp6 table.
    if (!match_table(proc_root / "net" / (six ? "tcp6" : "tcp"), matcher)) continue;
    size_t kept = 0;
    for (size_t k = 0; k < queries.size(); ++k) {
      auto found = matcher.result(k);
      if (found.settling) seen_settling[at[k]] = true;
      if (found.owner || found.many_owners) {
        owners[at[k]] = found.owner ? Result<uid_t>(*found.owner) : fail(kManyOwners);
        continue;
      }
      queries[kept] = queries[k];
      at[kept++] = at[k];
    }
    queries.resize(kept);
    at.resize(kept);
  }
  for (size_t i : at)
    if (seen_settling[i]) settling.push_back(i);
}

// One question on the netlink socket `nl`: the socket with exactly these ends, if any.
Result<std::optional<TcpSocket>> ask_kernel(int nl, const TcpEndpoint& local, const TcpEndpoint& remote) {
  static std::atomic<uint32_t> next_seq{1};
  const uint32_t seq = next_seq.fetch_add(1, std::memory_order_relaxed);
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } request{};
  request.head.nlmsg_len = sizeof request;
  request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.head.nlmsg_flags = NLM_F_REQUEST;
  request.head.nlmsg_seq = seq;
  // An IPv4 connection is asked for as one, also when either end is an IPv6 socket holding
  // mapped addresses: the kernel finds both kinds by the IPv4 ends.
  const bool four = is_mapped(local) && is_mapped(remote);
  request.req.sdiag_family = four ? AF_INET : AF_INET6;
  request.req.sdiag_protocol = IPPROTO_TCP;
  request.req.idiag_states = 1u << TCP_ESTABLISHED;
  request.req.id.idiag_sport = htons(local.port);
  request.req.id.idiag_dport = htons(remote.port);
  if (four) {
    std::memcpy(&request.req.id.idiag_src[0], local.address.data() + 12, 4);
    std::memcpy(&request.req.id.idiag_dst[0], remote.address.data() + 12, 4);
  } else {
    std::memcpy(request.req.id.idiag_src, local.address.data(), 16);
    std::memcpy(request.req.id.idiag_dst, remote.address.data(), 16);
  }
  request.req.id.idiag_cookie[0] = request.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    ssize_t n = ::sendto(nl, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    if (n == static_cast<ssize_t>(sizeof request)) break;
    if (n < 0 && errno == EINTR) continue;
    return fail(n < 0 ? errno_error(errno) : Error("the kernel took part of a question about a connection"));
  }
  alignas(nlmsghdr) uint8_t answer[8192];
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(nl, answer, sizeof answer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_error(errno));
    if (from.nl_pid != 0) continue;  // only the kernel speaks for the kernel
    if (static_cast<size_t>(n) > sizeof answer) return fail("the kernel's answer about a connection is too long");
    auto found = read_sock_diag_reply(std::span<const uint8_t>(answer, static_cast<size_t>(n)), seq);
    if (!found || !*found) return found;
    // Without a socket of exactly these ends the kernel names the listener that would take a
    // connection to `local`: only what was asked for counts.
    const bool for_listener = remote == any_address_like(remote);
    if (for_listener ? !listens_at(**found, local) : (*found)->local != local || (*found)->remote != remote)
      return std::optional<TcpSocket>{};
    return found;
  }
}

}  // namespace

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

bool is_live_peer(const TcpSocket& s, uint64_t own_inode) {
  return s.state == TCP_ESTABLISHED && s.inode != 0 && s.inode != own_inode;
}

bool is_unaccepted_peer(const TcpSocket& s) { return s.state == TCP_ESTABLISHED && s.inode == 0; }

bool listens_at(const TcpSocket& s, const TcpEndpoint& local) {
  // IPv4's any address takes IPv4 connections alone; IPv6's takes those of either family. One
  // kept to IPv6 takes no IPv4 connection: the kernel never names it for one, and the tables
  // don't show it, so there it counts, and at worst refuses.
  const bool any_address_of_its_family =
      s.local.address == TcpEndpoint{}.address || s.local.address == any_address_like(local).address;
  return s.state == TCP_LISTEN && s.inode != 0 && s.local.port == local.port &&
         (s.local.address == local.address || any_address_of_its_family);
}

TcpEndpoint any_address_like(const TcpEndpoint& e) {
  TcpEndpoint any;
  if (is_mapped(e)) any.address[10] = any.address[11] = 0xff;
  return any;
}

bool is_settling_peer(const TcpSocket& s, uint64_t own_inode) {
  // 12 is the kernel's own name for a request socket (TCP_NEW_SYN_RECV), which it reports as
  // SYN_RECV; both are taken in case a kernel reports it raw.
  return (s.state == TCP_SYN_RECV || s.state == 12) && s.inode != own_inode;
}

std::optional<uid_t> find_tcp_owner(std::string_view table, bool six, const TcpEndpoint& local,
                                    const TcpEndpoint& remote, uint64_t own_inode) {
  const PeerQuery query{local, remote, own_inode};
  return find_tcp_owners(table, six, {&query, 1}).front();
}

std::vector<std::optional<uid_t>> find_tcp_owners(std::string_view table, bool six, std::span<const PeerQuery> queries) {
  TableMatcher matcher(six, queries);
  matcher.feed(table);
  std::vector<std::optional<uid_t>> owners;
  for (size_t i = 0; i < queries.size(); ++i) owners.push_back(matcher.result(i).owner);
  return owners;
}

Result<std::optional<TcpSocket>> read_sock_diag_reply(std::span<const uint8_t> reply, uint32_t seq) {
  size_t at = 0;
  while (reply.size() - at >= sizeof(nlmsghdr)) {
    nlmsghdr head;
    std::memcpy(&head, reply.data() + at, sizeof head);
    if (head.nlmsg_len < NLMSG_HDRLEN || head.nlmsg_len > reply.size() - at)
      return fail("the kernel's answer about a connection is cut short");
    auto body = reply.subspan(at + NLMSG_HDRLEN, head.nlmsg_len - NLMSG_HDRLEN);
    if (head.nlmsg_seq == seq) {
      if (head.nlmsg_type == NLMSG_DONE) return std::nullopt;
      if (head.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr err;
        if (body.size() < sizeof err) return fail("the kernel's answer about a connection is cut short");
        std::memcpy(&err, body.data(), sizeof err);
        if (err.error == -ENOENT) return std::nullopt;
        // Error numbers are small and negative; 0 acknowledges.
        if (err.error < 0 && err.error > -4096) return fail(errno_error(-err.error));
        if (err.error != 0) return fail("the kernel's answer about a connection is garbled");
      } else if (head.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
        inet_diag_msg msg;
        if (body.size() < sizeof msg) return fail("the kernel's answer about a connection is cut short");
        std::memcpy(&msg, body.data(), sizeof msg);
        if (msg.idiag_family != AF_INET && msg.idiag_family != AF_INET6)
          return fail("the kernel answered about a connection of another kind");
        TcpSocket s;
        s.local = endpoint_from_diag(msg.idiag_family, msg.id.idiag_src, msg.id.idiag_sport);
        s.remote = endpoint_from_diag(msg.idiag_family, msg.id.idiag_dst, msg.id.idiag_dport);
        s.state = msg.idiag_state;
        s.uid = msg.idiag_uid;
        s.inode = msg.idiag_inode;
        return s;
      }
    }
    size_t step = NLMSG_ALIGN(head.nlmsg_len);
    if (step > reply.size() - at) break;
    at += step;
  }
  return fail("the kernel gave no answer about the connection");
}

Result<std::optional<TcpSocket>> query_tcp_socket(const TcpEndpoint& local, const TcpEndpoint& remote) {
  // Each thread keeps its socket: opening one costs more than the question itself, and an
  // accept loop asks once per connection. After a failure the next question opens a fresh one,
  // so no late answer is ever read as the reply to another question.
  thread_local UniqueFd kept(-1);
  if (kept.get() < 0) {
    UniqueFd fresh(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fresh.get() < 0) return fail(errno_error(errno));
    // The kernel answers while the question is sent; this only bounds a kernel that doesn't.
    timeval wait{1, 0};
    if (::setsockopt(fresh.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) return fail(errno_error(errno));
    kept = std::move(fresh);
  }
  auto answer = ask_kernel(kept.get(), local, remote);
  if (!answer) kept = UniqueFd(-1);
  return answer;
}

Result<uid_t> tcp_peer_owner(int fd) { return std::move(tcp_peer_owners({&fd, 1}).front()); }

Result<uid_t> tcp_peer_owner_from_tables(int fd, const std::filesystem::path& proc_root) {
  return std::move(tcp_peer_owners_from_tables({&fd, 1}, proc_root).front());
}

// Whether the kernel, which knew no peer for the connection `e` of `fd`, knows sockets at all: it
// knows this connection's own end. A kernel without the TCP part of its socket diagnostics (its
// module missing, module loading off) doesn't, though the end is still there; that lasts, so it
// is remembered. An own end that has gone since (a reset between the questions) says nothing of
// the kernel, and nor does a question that failed.
static Status kernel_knows_sockets(KernelQuestions& kernel, int fd, const Ends& e) {
  auto own_end = kernel.ask(e.local, e.remote);
  if (!own_end) return fail(std::move(own_end.error()));
  if (*own_end) return {};
  // Asked after the question: an end still connected now was connected while it was asked.
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state == TCP_CLOSE ||
      info.tcpi_state == TCP_LISTEN)
    return {};
  kernel.knows_no_socket.store(true, std::memory_order_relaxed);
  return fail("the kernel can't be asked about connections");
}

// What the kernel says of the peer of one connection.
struct KernelWord {
  enum { kOwner, kNoPeer, kSettling, kNoAnswer } what;
  uid_t owner = 0;
};

// Asks the kernel whose the peer of `fd`, with the ends `e`, is: up to four questions, in order.
//
// Linux 6.1 reports root's owner for a socket no process holds (seen on Debian 12's; 6.18 reports
// its listener's), and reads a socket's owner and then its inode, each apart: a peer that
// accept() takes between the two reads shows root as its owner beside a real inode. So root's
// owner is read a second time; that reading comes after the first one's inode, so after the
// accept.
static KernelWord ask_kernel_for_owner(KernelQuestions& kernel, int fd, const Ends& e) {
  // 1. The peer: its socket has the ends the other way round.
  auto first_reading = kernel.ask(e.remote, e.local);
  // 2. Root's owner beside a real inode: read again, and the second reading counts.
  const bool roots_beside_an_inode =
      first_reading && *first_reading && is_live_peer(**first_reading, e.inode) && (*first_reading)->uid == 0;
  auto peer = roots_beside_an_inode ? kernel.ask(e.remote, e.local) : std::move(first_reading);
  if (!peer) return {KernelWord::kNoAnswer};
  if (!*peer) {
    // 3. No peer: the own end tells a peer gone from a kernel that knows no socket at all.
    return kernel_knows_sockets(kernel, fd, e) ? KernelWord{KernelWord::kNoPeer} : KernelWord{KernelWord::kNoAnswer};
  }
  if (is_unaccepted_peer(**peer)) {
    // 4. Not accepted yet: the listener that takes connections to its end, asked for in the
    // connection's own family, names the owner.
    auto listener = kernel.ask(e.remote, any_address_like(e.remote));
    if (!listener) return {KernelWord::kNoAnswer};
    if (*listener && listens_at(**listener, e.remote)) return {KernelWord::kOwner, (*listener)->uid};
    return {KernelWord::kNoPeer};
  }
  if (is_settling_peer(**peer, e.inode)) return {KernelWord::kSettling};
  if (is_live_peer(**peer, e.inode)) return {KernelWord::kOwner, (*peer)->uid};
  return {KernelWord::kNoPeer};
}

// The owners of `fds`' peers: the kernel is asked for each while it can answer; the rest come
// from one reading of the tables under `proc_root`, where root's owner is read twice too. A peer
// still settling is asked for again, with short pauses, until it has settled or kSettleLimit has
// passed.
static std::vector<Result<uid_t>> peer_owners(std::span<const int> fds, const std::filesystem::path& proc_root,
                                              KernelQuestions* kernel) {
  bool asking = kernel && !kernel->knows_no_socket.load(std::memory_order_relaxed);
  std::vector<Result<uid_t>> owners;
  owners.reserve(fds.size());
  std::vector<size_t> pending;
  std::vector<Ends> ends(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) {
    auto e = ends_of(fds[i]);
    if (!e) {
      owners.push_back(fail(std::move(e.error())));
      continue;
    }
    ends[i] = *e;
    owners.push_back(fail(kGone));
    pending.push_back(i);
  }
  std::vector<bool> read_twice(fds.size());
  const auto give_up = std::chrono::steady_clock::now() + kSettleLimit;
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    std::vector<size_t> unasked, settling;
    for (size_t i : pending) {
      if (asking) {
        const KernelWord word = ask_kernel_for_owner(*kernel, fds[i], ends[i]);
        switch (word.what) {
          case KernelWord::kOwner: owners[i] = word.owner; continue;
          case KernelWord::kNoPeer: owners[i] = fail(kGone); continue;
          case KernelWord::kSettling: settling.push_back(i); continue;
          case KernelWord::kNoAnswer:
            // A kernel that can't be asked for one (a sandbox forbids netlink, an answer didn't
            // come) isn't asked for the rest: one reading of the tables answers for all of them.
            asking = false;
            break;
        }
      }
      unasked.push_back(i);
    }
    owners_from_tables(ends, unasked, proc_root, owners, settling);
    // Root's, read once from the tables: read again, as the kernel is asked again above.
    std::vector<size_t> again;
    for (size_t i : unasked)
      if (owners[i] && *owners[i] == 0 && !read_twice[i]) {
        read_twice[i] = true;
        again.push_back(i);
      }
    if (settling.empty() && again.empty()) break;
    if (!settling.empty() && std::chrono::steady_clock::now() + pause > give_up) {
      for (size_t i : settling) owners[i] = fail("the other end of the connection didn't finish connecting");
      settling.clear();
    }
    if (!settling.empty()) std::this_thread::sleep_for(pause);
    pending = std::move(settling);
    pending.insert(pending.end(), again.begin(), again.end());
    if (pending.empty()) break;
  }
  return owners;
}

std::vector<Result<uid_t>> tcp_peer_owners(std::span<const int> fds) {
  static KernelQuestions kernel{query_tcp_socket};
  return peer_owners(fds, "/proc", &kernel);
}

std::vector<Result<uid_t>> tcp_peer_owners_from_tables(std::span<const int> fds, const std::filesystem::path& proc_root) {
  return peer_owners(fds, proc_root, nullptr);
}

std::vector<Result<uid_t>> tcp_peer_owners_asking(std::span<const int> fds, KernelQuestions& kernel,
                                                  const std::filesystem::path& proc_root) {
  return peer_owners(fds, proc_root, &kernel);
}

Status check_owner_is_own(Result<uid_t> owner) {
  if (!owner) return fail(std::move(owner.error()));
  if (*owner != ::geteuid()) return fail("the other end of the connection belongs to another account");
  return {};
}

Status check_peer_is_own(int fd) { return check_owner_is_own(tcp_peer_owner(fd)); }

}  // namespace orvex
