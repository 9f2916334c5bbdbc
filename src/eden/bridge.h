#pragma once
// The launcher's end of the local link to the Eden editor: a loopback listener, a token that
// the game proves first, the current game connection, the game info and the push sink.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "eden/channel.h"

namespace orvex {

// Any JSON value; objects keep their members in ascending byte order of the names.
using EdenValue = nlohmann::json;

// What a peer may hold before and after it proved the token.
struct EdenBridgeLimits {
  std::chrono::milliseconds token_time{10'000};
  size_t token_line_bytes = 4 * 1024;
  size_t line_bytes = 64 * 1024 * 1024;
  // The player's own connections that may wait for their token line at once; a newer one
  // closes the oldest.
  size_t unauthenticated_connections = 8;
  // Whether a new peer may be the game; unset: it must run as this account. Called on the
  // accepting thread for each connection of a batch taken from the listener, so it must stay
  // cheap.
  std::function<Status(int fd)> check_peer;
  // A game that stops reading must not hold the writer for longer than this.
  std::chrono::milliseconds send_time{10'000};
};

struct EdenBridge {
  struct Writer {
    uint64_t connection = 0;
    int fd = -1;  // the second handle of the current connection's socket; -1 without a game
  };

  std::string token;
  std::atomic<uint64_t> next_id{1};
  std::mutex writer_lock;
  Writer writer;
  std::mutex game_info_lock;
  std::optional<EdenValue> game_info;
  std::mutex pending_lock;
  std::map<std::string, eden::Sender<EdenValue>> pending;
  std::mutex push_sink_lock;
  eden::Sender<EdenValue> push_sink;
  uint16_t port = 0;

  EdenBridgeLimits limits;
  // Connections still waiting for their token line, oldest first: {serial, socket}. A socket
  // is closed only after its entry left, so one found here is still open.
  std::mutex waiting_lock;
  std::deque<std::pair<uint64_t, int>> waiting;
  uint64_t next_waiting = 0;  // guarded by waiting_lock

  // The bridge's own threads (the accepting one, one per connection, those of the relay) and
  // the sockets they read. A closed bridge starts none; a socket leaves the set before it is
  // closed, so one found there is still open.
  std::mutex threads_lock;
  std::condition_variable threads_changed;
  size_t threads = 0;          // guarded by threads_lock
  bool closed = false;         // guarded by threads_lock
  int listener = -1;           // guarded by threads_lock
  std::set<int> connections;   // guarded by threads_lock
};

// Listens on 127.0.0.1 at a port the system picks, with a fresh token, and starts accepting.
Result<std::shared_ptr<EdenBridge>> open_eden_bridge(const EdenBridgeLimits& limits = {});

// Ends the bridge and all it started: its port takes no more connections, each connection is
// shut down, waiting requests end, the push sink is let go; then waits up to `limit` for the
// bridge's threads to end, false when some still run. The launcher keeps its bridge while it
// runs; a test ends the one it opened.
bool close_eden_bridge(EdenBridge& bridge, std::chrono::milliseconds limit);

// Waits up to `limit` for the bridge to be closed; whether it is.
bool wait_for_eden_bridge_close(EdenBridge& bridge, std::chrono::milliseconds limit);
// Whether the bridge is closed, without waiting: what a long exchange of its threads looks at.
bool eden_bridge_closed(EdenBridge& bridge);

// Runs `body` on a thread of the bridge's own, which closing the bridge waits for; false, with
// `body` dropped, once the bridge is closed or when no thread can be started.
bool spawn_eden_thread(const std::shared_ptr<EdenBridge>& bridge, std::function<void()> body);

// None without a game; else the last "hello" value, or an empty object when there is none.
std::optional<EdenValue> eden_bridge_state(EdenBridge& bridge);

// Installs where "push" messages go; an earlier sink is released.
void set_eden_push_sink(EdenBridge& bridge, eden::Sender<EdenValue> sink);

// The value given to the game as "ORVEX_EDEN": port, colon, token. It holds the secret:
// never log it.
std::string eden_env_value(const EdenBridge& bridge);

// Routes one line of a proven connection; false when the line ends the connection (it isn't
// UTF-8).
bool handle_eden_line(EdenBridge& bridge, std::string_view line);

// Parses one JSON value with the strict reader: a NUL, anything but white space after the
// value, or nesting deeper than a sane limit makes it bad JSON.
std::optional<EdenValue> parse_eden_json(std::string_view text);
// The same with the reader's error, the values of the text taking at most `max_parsed_size`
// bytes of memory.
Result<EdenValue> read_eden_json(std::string_view text, uint64_t max_parsed_size);

// Compact JSON with UTF-8 unescaped; invalid UTF-8 in strings becomes U+FFFD.
std::string eden_json_text(const EdenValue& v);

}  // namespace orvex
