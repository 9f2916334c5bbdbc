#pragma once
// The game's end of the Eden bridge: the answers to callExtension and the one connection to the
// launcher, kept by a worker thread that tries again every 2 s.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/socket.h"
#include "eden_extension/core/endpoint.h"

namespace orvex::eden_extension {

inline constexpr char kExtensionVersion[] = "0.1.0";
inline constexpr char kVersionBanner[] = "Orvex Eden bridge 0.1.0";

// The environment variable as the platform gives it.
struct EnvValue {
  bool present = false;
  bool text = false;  // valid Unicode
  std::string value;  // UTF-8
};

struct ExtensionOptions {
  std::function<EnvValue()> read_env;
  std::chrono::milliseconds retry_delay{2000};
  // A launcher line longer than this ends the connection like a read error.
  std::size_t max_line_bytes = 64u << 20;
  // A launcher that stops reading must not hold the game's script thread for long.
  std::chrono::milliseconds send_timeout{10000};
};

class EdenExtension {
 public:
  explicit EdenExtension(ExtensionOptions options);
  // Stops the worker; the module itself keeps its one instance until the process ends.
  ~EdenExtension();
  EdenExtension(const EdenExtension&) = delete;
  EdenExtension& operator=(const EdenExtension&) = delete;

  // One call of a function; `capacity` is the output buffer's size (at least 1).
  std::string call(std::string_view function, std::span<const std::string> args, int capacity);

 private:
  void start_up();
  void connection_worker(EdenEndpoint endpoint);
  void drop_connection();
  bool stop_requested();
  bool wait_retry();
  // Writes one line on the current connection; drops the connection when the write fails.
  void send_line(const nlohmann::json& value);
  std::string poll(int capacity);

  ExtensionOptions options_;
  std::mutex mutex_;
  std::deque<std::string> queue_;
  std::string current_;
  std::optional<modules::Socket> write_handle_;
  bool started_ = false;
  bool connected_ = false;
  bool env_text_ = false;

  bool stopping_ = false;  // guarded by mutex_
  std::condition_variable wake_;
  std::thread worker_;
};

// A command line of the launcher (one JSON value, nothing after it) as the game's text; none
// for a line that isn't a command.
std::optional<std::string> launcher_line_to_game_text(std::string_view line);

// The game's argument form: trimmed, and a quoted text unquoted with doubled quotes made single.
std::string unquote_argument(std::string_view argument);

// Writes at most size - 1 bytes, cut back to a character start, and a NUL; nothing when the
// buffer is missing or has no room.
void write_answer(char* output, int size, std::string_view answer);

}  // namespace orvex::eden_extension
