#include "teamspeak/radio_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>

#include "base/socket_owner.h"
#include "base/text.h"

namespace orvex::radio {
namespace {

constexpr std::size_t kReaderBytes = 8192;
constexpr std::string_view kBanner = "ORVEX-RADIO 1 ";
constexpr std::string_view kWithheld = "[key withheld]";
// How long a peer the owner check no longer finds may take to be seen hanging up.
constexpr int kHangUpWaitMs = 1000;

Error os_error() { return errno_error(errno); }

// Connects to 127.0.0.1:port within the time-out; the socket is left blocking.
Result<int> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(os_error());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  auto give_up = [fd](int err) {
    ::close(fd);
    return fail(errno_error(err));
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return give_up(errno);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return give_up(ETIMEDOUT);
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return give_up(errno);
      if (n == 0) return give_up(ETIMEDOUT);
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return give_up(errno);
    if (err != 0) return give_up(err);
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return give_up(errno);
  return fd;
}

Status set_options(int fd, std::chrono::milliseconds read_timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(read_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((read_timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return fail(os_error());
  int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return fail(os_error());
  return {};
}

bool same_end(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto &x = reinterpret_cast<const sockaddr_in&>(a), &y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto &x = reinterpret_cast<const sockaddr_in6&>(a), &y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string_view> ascii_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_ascii_space(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// An unsigned 64-bit decimal with an optional leading "+", as the plug-in writes counts.
Result<std::uint64_t> parse_count(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return fail("invalid digit found in string");
  for (char c : word)
    if (c < '0' || c > '9') return fail("invalid digit found in string");
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec == std::errc::result_out_of_range) return fail("number too large to fit in target type");
  if (ec != std::errc() || ptr != word.data() + word.size()) return fail("invalid digit found in string");
  return value;
}

// Decodes one code point of valid UTF-8 at s[i], advancing i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

bool printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029) return false;
  if (is_bidi_control(cp) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF) return false;
  return true;
}

}  // namespace

RadioLink::RadioLink(int fd, const RadioLinkOptions& options, std::string key)
    : fd_(fd),
      read_timeout_(options.read_timeout),
      reply_deadline_(options.reply_deadline),
      payload_deadline_(options.payload_deadline),
      buffer_(kReaderBytes),
      key_(std::move(key)) {}

RadioLink::RadioLink(RadioLink&& o) noexcept
    : fd_(o.fd_),
      read_timeout_(o.read_timeout_),
      reply_deadline_(o.reply_deadline_),
      payload_deadline_(o.payload_deadline_),
      buffer_(std::move(o.buffer_)),
      begin_(o.begin_),
      end_(o.end_),
      key_(std::move(o.key_)) {
  o.fd_ = -1;
  o.begin_ = o.end_ = 0;
}

RadioLink& RadioLink::operator=(RadioLink&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    read_timeout_ = o.read_timeout_;
    reply_deadline_ = o.reply_deadline_;
    payload_deadline_ = o.payload_deadline_;
    buffer_ = std::move(o.buffer_);
    begin_ = o.begin_;
    end_ = o.end_;
    key_ = std::move(o.key_);
    o.fd_ = -1;
    o.begin_ = o.end_ = 0;
  }
  return *this;
}

RadioLink::~RadioLink() { close(); }

void RadioLink::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status RadioLink::write_line(std::string_view request) {
  std::string line(request);
  line += '\n';
  std::size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error());
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::size_t> RadioLink::receive(std::uint8_t* into, std::size_t size, Deadline deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the exchange ends as a read that timed out does.
    if (left.count() <= 0) return fail(errno_error(EAGAIN));
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min(left, read_timeout_).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(os_error());
    if (ready == 0) return fail(errno_error(EAGAIN));
    ssize_t n = ::recv(fd_, into, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error());
    return static_cast<std::size_t>(n);
  }
}

Result<std::size_t> RadioLink::fill(Deadline deadline) {
  begin_ = end_ = 0;
  auto n = receive(buffer_.data(), buffer_.size(), deadline);
  if (!n) return fail(std::move(n.error()));
  end_ = *n;
  return end_;
}

Result<std::string> RadioLink::read_line(std::size_t limit) {
  Deadline deadline = std::chrono::steady_clock::now() + reply_deadline_;
  std::string line;
  while (line.size() < limit) {
    if (begin_ == end_) {
      auto n = fill(deadline);
      if (!n) return fail(std::move(n.error()));
      if (*n == 0) break;
    }
    std::size_t take = std::min(end_ - begin_, limit - line.size());
    auto* start = buffer_.data() + begin_;
    auto* lf = static_cast<std::uint8_t*>(std::memchr(start, '\n', take));
    if (lf) take = static_cast<std::size_t>(lf - start) + 1;
    line.append(reinterpret_cast<const char*>(start), take);
    begin_ += take;
    if (lf) break;
  }
  return line;
}

Status RadioLink::read_exact(std::span<std::uint8_t> out) {
  Deadline deadline = std::chrono::steady_clock::now() + payload_deadline_;
  std::size_t got = 0;
  while (got < out.size()) {
    if (begin_ == end_) {
      // Large payloads go straight into the caller's buffer.
      if (out.size() - got >= buffer_.size()) {
        auto n = receive(out.data() + got, out.size() - got, deadline);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) return fail("failed to fill whole buffer");
        got += *n;
        continue;
      }
      auto n = fill(deadline);
      if (!n) return fail(std::move(n.error()));
      if (*n == 0) return fail("failed to fill whole buffer");
    }
    std::size_t take = std::min(end_ - begin_, out.size() - got);
    std::memcpy(out.data() + got, buffer_.data() + begin_, take);
    begin_ += take;
    got += take;
  }
  return {};
}

std::string quoted_reply(std::string_view reply) {
  std::string out = "\"";
  std::size_t i = 0;
  // A combining mark first, or after an escape, would join the opening quote or the escape.
  bool after_escape = true;
  while (i < reply.size()) {
    std::size_t start = i;
    char32_t cp = next_code_point(reply, i);
    const bool joins = after_escape && is_combining_mark(cp);
    after_escape = true;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    after_escape = !printable(cp) || joins;
    if (!after_escape) out.append(reply.substr(start, i - start));
    else out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
  }
  out += '"';
  return out;
}

Error plugin_answered(std::string_view reply) {
  return Error("the TeamSpeak plugin answered " + quoted_reply(reply));
}

Result<std::string> plugin_exchange(RadioLink& link, std::string_view request) {
  if (auto w = link.write_line(request); !w) return fail(std::move(w.error()));
  auto line = link.read_line(kMaxReplyBytes);
  if (!line) return fail(std::move(line.error()));
  if (!is_valid_utf8(*line)) return fail("stream did not contain valid UTF-8");
  if (line->empty()) return fail("the TeamSpeak plugin hung up");
  std::string reply(trim(*line));
  // A peer that echoes the KEY line must not carry the key into an error or a report.
  if (const auto& key = link.key(); !key.empty())
    for (auto at = reply.find(key); at != std::string::npos; at = reply.find(key, at + kWithheld.size()))
      reply.replace(at, key.size(), kWithheld);
  return reply;
}

Result<RadioLink> open_radio_link(std::string_view key, const RadioLinkOptions& options) {
  if (key.empty()) return fail("the plugin has no key yet; press Play to set TeamSpeak up");
  auto fd = connect_loopback(options.port, options.connect_timeout);
  if (!fd) return fail(std::move(fd.error()).context("TeamSpeak isn't running with Orvex's plugin"));
  return prove_radio_link(*fd, key, options);
}

Result<RadioLink> prove_radio_link(int fd, std::string_view key, const RadioLinkOptions& options) {
  RadioLink link(fd, options, std::string(key));
  // The port lies in the range the system hands out as source ports: with nothing listening, a
  // connect may be given the port itself and reach its own socket, which would echo the key.
  sockaddr_storage mine{}, theirs{};
  socklen_t mine_len = sizeof mine, theirs_len = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0)
    return fail(os_error());
  if (same_end(mine, theirs))
    return fail(Error("the connection came back to the launcher itself")
                    .context("TeamSpeak isn't running with Orvex's plugin"));
  if (auto r = set_options(fd, options.read_timeout); !r) return fail(std::move(r.error()));
  // Anyone may listen on a loopback port; only this account's TeamSpeak may hear the key.
  Status own = options.check_peer ? options.check_peer(fd) : check_peer_is_own(fd);
  if (!own) {
    // A plug-in that closed at once (it does without its key file) leaves no owner to find:
    // it hung up, and heard nothing. Its end leaves the tables as it closes, a moment before
    // its end of stream reaches this one, so that moment is waited for; only a refusal waits.
    pollfd closing{fd, POLLIN | POLLRDHUP, 0};
    while (::poll(&closing, 1, kHangUpWaitMs) < 0 && errno == EINTR) {}
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return fail("the TeamSpeak plugin hung up");
    if (n < 0 && errno == ECONNRESET) return fail(os_error());
    return fail(std::move(own.error())
                    .context("Orvex couldn't confirm that the radio port is your TeamSpeak's, so it kept its key "
                             "back; close the program holding the port and restart TeamSpeak"));
  }
  auto reply = plugin_exchange(link, fmt::format("KEY {}", key));
  if (!reply) return fail(std::move(reply.error()));
  if (*reply != "OK")
    return fail(fmt::format("the TeamSpeak plugin refused this launcher ({}); press Play to set TeamSpeak up again",
                            *reply));
  auto banner = plugin_exchange(link, "HELLO");
  if (!banner) return fail(std::move(banner.error()));
  if (!banner->starts_with(kBanner)) return fail(plugin_answered(*banner));
  return link;
}

Result<RadioClip> cut_radio_clip(RadioLink& link, std::uint64_t from_ms, std::uint64_t to_ms) {
  auto reply = plugin_exchange(link, fmt::format("CUT {} {}", from_ms, to_ms));
  if (!reply) return fail(std::move(reply.error()));
  auto words = ascii_words(*reply);
  if (words.size() < 3 || words[0] != "PCM") return fail(plugin_answered(*reply));
  auto samples = parse_count(words[1]);
  if (!samples) return fail(std::move(samples.error()));
  auto frames = parse_count(words[2]);
  if (!frames) return fail(std::move(frames.error()));
  if (*samples > kMaxClipSamples) return fail("the TeamSpeak plugin sent too much audio");
  RadioClip clip;
  clip.frames = *frames;
  if (*samples == 0) return clip;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*samples) * 2);
  if (auto r = link.read_exact(bytes); !r) return fail(std::move(r.error()));
  clip.samples.resize(static_cast<std::size_t>(*samples));
  for (std::size_t i = 0; i < clip.samples.size(); ++i)
    clip.samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                                (static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8));
  return clip;
}

}  // namespace orvex::radio
