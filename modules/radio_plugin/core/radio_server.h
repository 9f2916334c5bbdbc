#pragma once
// The radio link's listener inside the plug-in: one client at a time on 127.0.0.1, the key
// re-read from its file for every connection, a connection closed after a quiet spell.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/socket.h"
#include "radio_plugin/core/link_protocol.h"
#include "radio_plugin/core/voice_ring.h"

namespace orvex::radio_plugin {

// Milliseconds of the wall clock since the Unix epoch.
std::uint64_t wall_clock_ms();

// The key in the key file, trimmed; nothing when the file can't be read or holds no key.
std::optional<std::string> read_key_file(const std::filesystem::path& path);

struct ServerOptions {
  std::filesystem::path key_file;
  std::uint16_t port = kRadioLinkPort;
  std::chrono::milliseconds idle_timeout{60000};
  std::function<std::uint64_t()> now_ms = wall_clock_ms;
};

// Waits for input until the deadline; false ends the connection (a stop, a quiet client).
using WaitForInput = std::function<bool(std::chrono::steady_clock::time_point deadline)>;

// Serves one connection until it ends: the key line, then one reply per request line, each
// request due within the idle time-out.
void serve_connection(modules::Socket& connection, std::string_view key, VoiceRing& ring,
                      const ServerOptions& options, const WaitForInput& wait);

class RadioServer {
 public:
  // Listens only when the key file can be read and the port is free; otherwise nothing.
  static std::unique_ptr<RadioServer> start(ServerOptions options, VoiceRing& ring);
  ~RadioServer();
  RadioServer(const RadioServer&) = delete;
  RadioServer& operator=(const RadioServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  RadioServer(ServerOptions options, VoiceRing& ring, modules::Socket listener, std::uint16_t port);
  void run();
  void serve(modules::Socket& connection);
  // Waits for input in short slices so a stop request is seen; false on stop or idle time-out.
  bool wait_for_input(modules::Socket& socket, std::chrono::steady_clock::time_point deadline);

  ServerOptions options_;
  VoiceRing& ring_;
  modules::Socket listener_;
  std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  // The connection being served, so a stop can end a write that waits on a client that
  // stopped reading; set and cleared under the mutex.
  std::mutex serving_mutex_;
  modules::Socket* serving_ = nullptr;
  std::thread thread_;
};

}  // namespace orvex::radio_plugin
