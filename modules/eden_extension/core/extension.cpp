#include "eden_extension/core/extension.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "eden_extension/core/game_array.h"

namespace orvex::eden_extension {
namespace {

constexpr auto kStopCheck = std::chrono::milliseconds(200);

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string piece_answer(char mark, std::string_view text) {
  std::string answer;
  answer.reserve(text.size() + 1);
  answer += mark;
  answer.append(text);
  return answer;
}

// One JSON value and nothing after it but white space. The JSON library takes a NUL for the
// end of the text and skips a byte order mark, so both are refused before it reads the line,
// as the launcher's own reader refuses them.
std::optional<nlohmann::json> parse_line(std::string_view line) {
  if (line.find('\0') != std::string_view::npos || line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

EdenExtension::EdenExtension(ExtensionOptions options) : options_(std::move(options)) {}

EdenExtension::~EdenExtension() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void EdenExtension::start_up() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  EnvValue env = options_.read_env ? options_.read_env() : EnvValue{};
  env_text_ = env.present && env.text;
  if (!env_text_) return;
  auto endpoint = parse_orvex_eden(env.value);
  if (!endpoint) return;
  try {
    worker_ = std::thread([this, ep = std::move(*endpoint)] {
      try {
        connection_worker(ep);
      } catch (...) {
        // An exception leaving the thread would end the game; the bridge just stays away.
        drop_connection();
      }
    });
  } catch (...) {
    // Without a thread the editor simply sees "waiting"; the game must not come down.
  }
}

bool EdenExtension::stop_requested() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool EdenExtension::wait_retry() {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, options_.retry_delay, [this] { return stopping_; });
}

void EdenExtension::drop_connection() {
  std::lock_guard lock(mutex_);
  connected_ = false;
  write_handle_.reset();
}

void EdenExtension::connection_worker(EdenEndpoint endpoint) {
  const std::string first_line =
      compact(nlohmann::json{{"token", endpoint.token}, {"version", kExtensionVersion}}) + "\n";
  for (;;) {
    if (stop_requested()) return;
    // A launcher that doesn't take the connection would hold a plain connect past the stop.
    auto socket = modules::Socket::connect_loopback(endpoint.port, kStopCheck, [this] { return stop_requested(); });
    std::optional<modules::Socket> writer;
    if (socket && socket->set_no_delay()) writer = socket->duplicate();
    if (writer) writer->set_send_timeout(options_.send_timeout);
    if (!writer || !writer->write_all(first_line)) {
      drop_connection();
      if (!wait_retry()) return;
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      connected_ = true;
      write_handle_ = std::move(writer);
    }

    modules::LineReader reader(*socket, [&] {
      for (;;) {
        if (stop_requested()) return false;
        int ready = socket->wait_readable(kStopCheck);
        if (ready != 0) return ready > 0;
      }
    });
    std::string line;
    while (reader.read_line(line, options_.max_line_bytes, false) ==
           modules::LineReader::Status::line) {
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!orvex::is_valid_utf8(line)) break;
      auto text = launcher_line_to_game_text(line);
      if (!text) continue;
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(*text));
    }
    socket->close();
    drop_connection();
    if (!wait_retry()) return;
  }
}

void EdenExtension::send_line(const nlohmann::json& value) {
  std::string line = compact(value) + "\n";
  std::lock_guard lock(mutex_);
  if (!write_handle_) return;
  if (!write_handle_->write_all(line)) {
    write_handle_.reset();
    connected_ = false;
  }
}

std::string EdenExtension::poll(int capacity) {
  std::lock_guard lock(mutex_);
  if (current_.empty()) {
    if (queue_.empty()) return {};
    current_ = std::move(queue_.front());
    queue_.pop_front();
  }
  std::size_t piece = static_cast<std::size_t>(std::max(1, capacity - 2));
  if (current_.size() <= piece) {
    return piece_answer('=', std::exchange(current_, {}));
  }
  std::size_t cut = piece;
  while (cut > 0 && is_continuation(current_[cut])) --cut;
  if (cut == 0) {
    // A buffer smaller than one character: hand the character out whole rather than loop.
    cut = 1;
    while (cut < current_.size() && is_continuation(current_[cut])) ++cut;
  }
  std::string answer = piece_answer('+', std::string_view(current_).substr(0, cut));
  current_.erase(0, cut);
  return answer;
}

std::string EdenExtension::call(std::string_view function, std::span<const std::string> args,
                                int capacity) {
  start_up();
  auto arg = [&](std::size_t i) -> std::string_view {
    return i < args.size() ? std::string_view(args[i]) : std::string_view{};
  };
  if (function == "status") {
    std::lock_guard lock(mutex_);
    if (!env_text_) return "off";
    return connected_ ? "connected" : "waiting";
  }
  if (function == "poll") return poll(capacity);
  if (function == "hello") {
    auto value = nlohmann::json::parse(arg(0), nullptr, false);
    if (value.is_discarded() || nested_deeper_than(value, kMaxDepth)) return "ok";
    nlohmann::json line = nlohmann::json::object();
    line["hello"] = std::move(value);  // moved: nlohmann copies recursively
    send_line(line);
    return "ok";
  }
  if (function == "result") {
    nlohmann::json response;
    std::string fault;
    try {
      response = nlohmann::json::parse(arg(1));
      if (nested_deeper_than(response, kMaxDepth))
        fault = "it nests deeper than " + std::to_string(kMaxDepth) + " levels";
    } catch (const nlohmann::json::exception& e) {
      fault = e.what();
    }
    if (!fault.empty()) {
      response = nlohmann::json::object();
      response["error"] = "the editor sent an answer that isn't JSON: " + fault;
      response["ok"] = false;
    }
    nlohmann::json line = nlohmann::json::object();
    line["id"] = std::string(arg(0));
    line["response"] = std::move(response);
    send_line(line);
    return "ok";
  }
  if (function == "version") return kExtensionVersion;
  return {};
}

std::optional<std::string> launcher_line_to_game_text(std::string_view line) {
  auto value = parse_line(line);
  if (!value) return std::nullopt;
  return command_to_game_text(*value);
}

std::string unquote_argument(std::string_view argument) {
  auto t = orvex::trim(argument);
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return std::string(t);
  t = t.substr(1, t.size() - 2);
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    out += t[i];
    if (t[i] == '"' && i + 1 < t.size() && t[i + 1] == '"') ++i;
  }
  return out;
}

void write_answer(char* output, int size, std::string_view answer) {
  if (!output || size <= 0) return;
  std::size_t n = std::min(answer.size(), static_cast<std::size_t>(size - 1));
  while (n > 0 && n < answer.size() && is_continuation(answer[n])) --n;
  std::copy_n(answer.data(), n, output);
  output[n] = '\0';
}

}  // namespace orvex::eden_extension
