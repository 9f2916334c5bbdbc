#include "radio_plugin/core/radio_server.h"

#include <fstream>
#include <iterator>

namespace orvex::radio_plugin {
namespace {

constexpr auto kStopCheck = std::chrono::milliseconds(200);
constexpr std::size_t kMaxKeyFile = 4096;

}  // namespace

std::uint64_t wall_clock_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::optional<std::string> read_key_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxKeyFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxKeyFile) return std::nullopt;
  auto key = trim_ascii(text);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

std::unique_ptr<RadioServer> RadioServer::start(ServerOptions options, VoiceRing& ring) {
  if (!read_key_file(options.key_file)) return nullptr;
  auto listener = modules::Socket::listen_loopback(options.port);
  if (!listener) return nullptr;
  auto port = listener->local_port();
  if (!port) return nullptr;
  std::unique_ptr<RadioServer> server(
      new RadioServer(std::move(options), ring, std::move(*listener), *port));
  try {
    server->thread_ = std::thread([s = server.get()] {
      try {
        s->run();
      } catch (...) {
        // An exception leaving the thread would end TeamSpeak; the link just stops.
      }
    });
  } catch (...) {
    return nullptr;  // no thread: the plug-in stays loaded without its link
  }
  return server;
}

RadioServer::RadioServer(ServerOptions options, VoiceRing& ring, modules::Socket listener,
                         std::uint16_t port)
    : options_(std::move(options)), ring_(ring), listener_(std::move(listener)), port_(port) {}

RadioServer::~RadioServer() {
  {
    std::lock_guard lock(serving_mutex_);
    stopping_ = true;
    // A write may wait up to the idle time-out; TeamSpeak's exit must not.
    if (serving_) serving_->shutdown_both();
  }
  if (thread_.joinable()) thread_.join();
}

bool RadioServer::wait_for_input(modules::Socket& socket,
                                 std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (stopping_) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto slice = std::min<std::chrono::steady_clock::duration>(kStopCheck, deadline - now);
    int ready = socket.wait_readable(std::chrono::ceil<std::chrono::milliseconds>(slice));
    if (ready != 0) return ready > 0;
  }
}

void RadioServer::run() {
  while (!stopping_) {
    int ready = listener_.wait_readable(kStopCheck);
    if (ready <= 0) continue;
    bool loopback = false;
    auto connection = listener_.accept(&loopback);
    if (!connection || !loopback) continue;  // a stranger is dropped without a word
    serve(*connection);
  }
}

void RadioServer::serve(modules::Socket& connection) {
  {
    std::lock_guard lock(serving_mutex_);
    if (stopping_) return;
    serving_ = &connection;
  }
  struct Done {
    RadioServer& server;
    ~Done() {
      std::lock_guard lock(server.serving_mutex_);
      server.serving_ = nullptr;
    }
  } done{*this};
  // A client that stops reading must not hold the plug-in forever.
  connection.set_send_timeout(options_.idle_timeout);
  connection.set_no_delay();
  auto key = read_key_file(options_.key_file);
  if (!key) return;

  serve_connection(connection, *key, ring_, options_,
                   [&](std::chrono::steady_clock::time_point deadline) { return wait_for_input(connection, deadline); });
}

void serve_connection(modules::Socket& connection, std::string_view key, VoiceRing& ring,
                      const ServerOptions& options, const WaitForInput& wait) {
  std::chrono::steady_clock::time_point deadline;
  modules::LineReader reader(connection, [&] { return wait(deadline); });
  std::string line;
  bool keyed = false;
  for (;;) {
    deadline = std::chrono::steady_clock::now() + options.idle_timeout;
    if (reader.read_line(line, kMaxLineBytes, true) != modules::LineReader::Status::line) return;
    if (!keyed) {
      if (!key_line_matches(line, key)) {
        connection.write_all("ERR bad key\n");
        return;
      }
      keyed = true;
      if (!connection.write_all("OK\n")) return;
      continue;
    }
    auto reply = answer_request(trim_ascii(line), ring, options.now_ms());
    if (!connection.write_all(encode_reply(reply))) return;
  }
}

}  // namespace orvex::radio_plugin
