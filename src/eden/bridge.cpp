#include "eden/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/socket_owner.h"
#include "base/text.h"
#include "base/thread.h"
#include "eden/line_reader.h"

namespace orvex {
namespace {

// Strings are moved out, so the two trees of a large line are not held whole at once.
EdenValue to_eden_value(json::Value&& v) {
  switch (v.type) {
    case json::Type::null: return nullptr;
    case json::Type::boolean: return v.boolean;
    case json::Type::integer: return v.integer;
    case json::Type::unsigned_integer: return v.unsigned_integer;
    case json::Type::floating: return v.floating;
    case json::Type::string: return std::move(v.string);
    case json::Type::array: {
      EdenValue out = EdenValue::array();
      auto& items = out.get_ref<EdenValue::array_t&>();
      items.reserve(v.array.size());
      for (auto& e : v.array) items.push_back(to_eden_value(std::move(e)));
      v.array.clear();
      return out;
    }
    case json::Type::object: {
      EdenValue out = EdenValue::object();
      // A repeated key keeps its later value.
      for (auto& [k, e] : v.object) out[k] = to_eden_value(std::move(e));
      v.object.clear();
      return out;
    }
  }
  return nullptr;
}

Result<std::string> make_token() {
  unsigned char bytes[24];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(48);
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

bool token_matches(const EdenBridge& bridge, const std::string& line) {
  auto v = parse_eden_json(line);
  if (!v || !v->is_object()) return false;
  auto it = v->find("token");
  if (it == v->end() || !it->is_string()) return false;
  const auto& given = it->get_ref<const std::string&>();
  if (given.size() != bridge.token.size()) return false;
  return CRYPTO_memcmp(given.data(), bridge.token.data(), given.size()) == 0;
}

void route(EdenBridge& bridge, EdenValue message) {
  if (!message.is_object()) return;
  if (auto hello = message.find("hello"); hello != message.end()) {
    EdenValue info = std::move(*hello);
    std::lock_guard lock(bridge.game_info_lock);
    bridge.game_info = std::move(info);
    return;
  }
  if (auto push = message.find("push"); push != message.end() && push->is_string()) {
    std::lock_guard lock(bridge.push_sink_lock);
    if (bridge.push_sink) bridge.push_sink.send(std::move(message));
    return;
  }
  auto id = message.find("id");
  if (id == message.end() || !id->is_string()) return;
  EdenValue answer;
  if (auto response = message.find("response"); response != message.end()) answer = std::move(*response);
  std::lock_guard lock(bridge.pending_lock);
  auto entry = bridge.pending.find(id->get_ref<const std::string&>());
  if (entry == bridge.pending.end()) return;
  entry->second.send(std::move(answer));
  bridge.pending.erase(entry);
}

// Takes the connection off the waiting list; false when a newer one closed it meanwhile.
bool stop_waiting(EdenBridge& bridge, uint64_t serial) {
  std::lock_guard lock(bridge.waiting_lock);
  for (auto it = bridge.waiting.begin(); it != bridge.waiting.end(); ++it) {
    if (it->first != serial) continue;
    bridge.waiting.erase(it);
    return true;
  }
  return false;
}

// The end of one of the bridge's threads; the socket it read (unless -1) leaves the bridge's
// connections and is closed.
void thread_ended(EdenBridge& bridge, int connection) {
  std::lock_guard lock(bridge.threads_lock);
  if (connection >= 0) {
    bridge.connections.erase(connection);
    ::close(connection);
  }
  --bridge.threads;
  bridge.threads_changed.notify_all();
}

// Starts `body` on a thread counted by the bridge; the thread owns `connection` (unless -1),
// which a close shuts down meanwhile. False, with `connection` left to the caller, when the
// bridge is closed or the thread can't start.
bool start_thread(const std::shared_ptr<EdenBridge>& bridge, std::function<void()> body, int connection) {
  {
    std::lock_guard lock(bridge->threads_lock);
    if (bridge->closed) return false;
    ++bridge->threads;
    if (connection >= 0) bridge->connections.insert(connection);
  }
  try {
    spawn_detached([bridge, connection, body = std::move(body)]() mutable {
      struct Ended {
        EdenBridge& bridge;
        int connection;
        ~Ended() { thread_ended(bridge, connection); }
      } ended{*bridge, connection};
      // What the body holds is let go before the bridge hears that its thread ended.
      auto run = std::move(body);
      run();
    });
  } catch (...) {
    // The caller keeps `connection`: it leaves the set unclosed.
    if (connection >= 0) {
      std::lock_guard lock(bridge->threads_lock);
      bridge->connections.erase(connection);
    }
    thread_ended(*bridge, -1);
    return false;
  }
  return true;
}

void connection_thread(const std::shared_ptr<EdenBridge>& bridge, int fd, uint64_t serial) {
  const auto& limits = bridge->limits;
  int write_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (write_fd < 0) {
    stop_waiting(*bridge, serial);
    return;
  }
  timeval send_time{};
  send_time.tv_sec = static_cast<time_t>(limits.send_time.count() / 1000);
  send_time.tv_usec = static_cast<suseconds_t>(limits.send_time.count() % 1000 * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_time, sizeof send_time);

  LineReader reader(fd);
  std::string line;
  auto first = reader.next(line, limits.token_line_bytes,
                           std::chrono::steady_clock::now() + limits.token_time);
  // A connection closed for a newer one may still hold a whole token line: it stays refused.
  bool kept = stop_waiting(*bridge, serial);
  bool proved = kept && first == LineReader::Outcome::line && is_valid_utf8(line) && token_matches(*bridge, line);
  if (!proved) {
    ::close(write_fd);
    return;
  }

  uint64_t number = bridge->next_id.fetch_add(1);
  {
    std::lock_guard lock(bridge->writer_lock);
    if (bridge->writer.fd >= 0) ::close(bridge->writer.fd);
    bridge->writer = {number, write_fd};
  }

  while (reader.next(line, limits.line_bytes) == LineReader::Outcome::line)
    if (!handle_eden_line(*bridge, line)) break;

  std::lock_guard lock(bridge->writer_lock);
  if (bridge->writer.fd >= 0 && bridge->writer.connection == number) {
    ::close(bridge->writer.fd);
    bridge->writer = {};
    std::lock_guard info_lock(bridge->game_info_lock);
    bridge->game_info.reset();
  }
}

// Puts a new connection on the waiting list; at the cap the oldest waiting one is shut down,
// so idle connections can never keep the game out.
uint64_t start_waiting(EdenBridge& bridge, int fd) {
  std::lock_guard lock(bridge.waiting_lock);
  const size_t cap = std::max<size_t>(bridge.limits.unauthenticated_connections, 1);
  while (bridge.waiting.size() >= cap) {
    ::shutdown(bridge.waiting.front().second, SHUT_RDWR);
    bridge.waiting.pop_front();
  }
  uint64_t serial = bridge.next_waiting++;
  bridge.waiting.emplace_back(serial, fd);
  return serial;
}

// The most connections taken from the listener before their owners are looked up together.
// A look-up may read the kernel's whole tables, which grow long under a flood of connections;
// one reading then answers for all of them, so the queue keeps moving and the game's connection
// is reached soon whatever comes before it.
constexpr size_t kCheckedTogether = 256;
// The most taken at once, those whose peers had already hung up included.
constexpr size_t kTakenTogether = 4096;

// Whether the peer has already hung up: the owner check would find no live peer either, so
// this is refused without a look-up, and a flood of connections made and dropped costs little.
bool peer_hung_up(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state != TCP_ESTABLISHED;
}

// Waits for a connection, then takes every other one already waiting, up to the batch's size.
// False once the bridge is closed and nothing was taken.
bool accept_batch(EdenBridge& bridge, int listener, std::vector<int>& batch) {
  for (size_t taken = 0; batch.size() < kCheckedTogether && taken < kTakenTogether;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      ++taken;
      if (peer_hung_up(fd)) ::close(fd);
      else batch.push_back(fd);
      continue;
    }
    const int err = errno;
    if (err == EINTR || err == ECONNABORTED) continue;
    if (!batch.empty()) return true;
    if (wait_for_eden_bridge_close(bridge, std::chrono::milliseconds(0))) return false;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // A close shuts the port down, which wakes this wait.
      pollfd ready{listener, POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // Out of descriptors or memory: give the system a moment instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

void accept_thread(const std::shared_ptr<EdenBridge>& bridge, int listener) {
  std::vector<int> batch;
  for (;;) {
    batch.clear();
    if (!accept_batch(*bridge, listener, batch)) break;
    // The game runs as the player's own account: another account's connection is never it.
    std::vector<Status> own;
    if (const auto& check = bridge->limits.check_peer) {
      for (int fd : batch) own.push_back(check(fd));
    } else {
      for (auto& owner : tcp_peer_owners(batch)) own.push_back(check_owner_is_own(std::move(owner)));
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      int fd = batch[i];
      if (!own[i]) {
        ::close(fd);
        continue;
      }
      uint64_t serial = start_waiting(*bridge, fd);
      if (!start_thread(bridge, [bridge, fd, serial] { connection_thread(bridge, fd, serial); }, fd)) {
        stop_waiting(*bridge, serial);
        ::close(fd);
      }
    }
  }
  std::lock_guard lock(bridge->threads_lock);
  bridge->listener = -1;
  ::close(listener);
}

}  // namespace

bool handle_eden_line(EdenBridge& bridge, std::string_view line) {
  if (!is_valid_utf8(line)) return false;
  if (auto v = parse_eden_json(line)) route(bridge, std::move(*v));
  return true;
}

std::optional<EdenValue> parse_eden_json(std::string_view text) {
  auto parsed = read_eden_json(text, json::kMaxParsedSize);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<EdenValue> read_eden_json(std::string_view text, uint64_t max_parsed_size) {
  auto parsed = json::parse(text, json::kMaxDepth, max_parsed_size);
  if (!parsed) return fail(std::move(parsed.error()));
  return to_eden_value(std::move(*parsed));
}

std::string eden_json_text(const EdenValue& v) {
  return v.dump(-1, ' ', false, EdenValue::error_handler_t::replace);
}

Result<std::shared_ptr<EdenBridge>> open_eden_bridge(const EdenBridgeLimits& limits) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return fail(errno_error(errno).context("opening the Eden bridge's port"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(listener);
    return fail(errno_error(err).context("opening the Eden bridge's port"));
  }
  auto token = make_token();
  if (!token) {
    ::close(listener);
    return fail(std::move(token.error()));
  }
  auto bridge = std::make_shared<EdenBridge>();
  bridge->token = std::move(*token);
  bridge->port = ntohs(addr.sin_port);
  bridge->limits = limits;
  bridge->listener = listener;
  if (!start_thread(bridge, [bridge, listener] { accept_thread(bridge, listener); }, -1)) {
    ::close(listener);
    return fail(Error("no thread could be started").context("starting the Eden bridge"));
  }
  return bridge;
}

bool close_eden_bridge(EdenBridge& bridge, std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(bridge.threads_lock);
    bridge.closed = true;
    // Wakes the accepting thread, which then closes the port, and ends every connection's read.
    if (bridge.listener >= 0) ::shutdown(bridge.listener, SHUT_RDWR);
    for (int fd : bridge.connections) ::shutdown(fd, SHUT_RDWR);
  }
  bridge.threads_changed.notify_all();
  set_eden_push_sink(bridge, {});
  std::map<std::string, eden::Sender<EdenValue>> pending;
  {
    std::lock_guard lock(bridge.pending_lock);
    pending.swap(bridge.pending);
  }
  pending.clear();
  std::unique_lock lock(bridge.threads_lock);
  return bridge.threads_changed.wait_for(lock, limit, [&] { return bridge.threads == 0; });
}

bool wait_for_eden_bridge_close(EdenBridge& bridge, std::chrono::milliseconds limit) {
  std::unique_lock lock(bridge.threads_lock);
  return bridge.threads_changed.wait_for(lock, limit, [&] { return bridge.closed; });
}

bool eden_bridge_closed(EdenBridge& bridge) {
  std::lock_guard lock(bridge.threads_lock);
  return bridge.closed;
}

bool spawn_eden_thread(const std::shared_ptr<EdenBridge>& bridge, std::function<void()> body) {
  return start_thread(bridge, std::move(body), -1);
}

std::optional<EdenValue> eden_bridge_state(EdenBridge& bridge) {
  {
    std::lock_guard lock(bridge.writer_lock);
    if (bridge.writer.fd < 0) return std::nullopt;
  }
  std::lock_guard lock(bridge.game_info_lock);
  if (!bridge.game_info) return EdenValue::object();
  return *bridge.game_info;
}

void set_eden_push_sink(EdenBridge& bridge, eden::Sender<EdenValue> sink) {
  eden::Sender<EdenValue> earlier;
  {
    std::lock_guard lock(bridge.push_sink_lock);
    earlier = std::move(bridge.push_sink);
    bridge.push_sink = std::move(sink);
  }
}

std::string eden_env_value(const EdenBridge& bridge) {
  return std::to_string(bridge.port) + ":" + bridge.token;
}

}  // namespace orvex
