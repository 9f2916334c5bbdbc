#include "eden/request.h"

#include <sys/socket.h>

#include <cerrno>

namespace orvex {
namespace {

// All of the line, or false. A write that times out after part of the line went out leaves
// a stream the game can no longer split into lines, so that connection is shut down.
bool write_line(int fd, std::string_view data) {
  bool partial = false;
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (partial) ::shutdown(fd, SHUT_RDWR);
      return false;
    }
    if (n == 0) return false;
    partial = true;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string eden_command_line(std::string_view id, std::string_view command, const EdenValue& args) {
  EdenValue line = EdenValue::object();
  line["args"] = args;
  line["cmd"] = std::string(command);
  line["id"] = std::string(id);
  std::string text = eden_json_text(line);
  text.push_back('\n');
  return text;
}

EdenValue eden_request(EdenBridge& bridge, std::string_view command, const EdenValue& args,
                       std::chrono::nanoseconds time_limit) {
  std::string id = "l" + std::to_string(bridge.next_id.fetch_add(1));
  auto [sender, receiver] = eden::make_channel<EdenValue>();
  {
    std::lock_guard lock(bridge.pending_lock);
    bridge.pending.insert_or_assign(id, std::move(sender));
  }
  bool written = false;
  {
    std::lock_guard lock(bridge.writer_lock);
    if (bridge.writer.fd >= 0) written = write_line(bridge.writer.fd, eden_command_line(id, command, args));
  }
  std::optional<EdenValue> answer;
  if (written) answer = receiver.recv_until(std::chrono::steady_clock::now() + time_limit);
  {
    std::lock_guard lock(bridge.pending_lock);
    bridge.pending.erase(id);
  }
  if (answer) return std::move(*answer);
  return eden_error_reply(written ? kEdenTimedOutText : kEdenNotConnectedText);
}

EdenValue eden_error_reply(std::string_view text) { return eden_error_reply_owned(std::string(text)); }

EdenValue eden_error_reply_owned(std::string text) {
  EdenValue reply = EdenValue::object();
  reply["error"] = std::move(text);
  reply["ok"] = false;
  return reply;
}

EdenValue eden_ok_reply(EdenValue data) {
  EdenValue reply = EdenValue::object();
  reply["data"] = std::move(data);
  reply["ok"] = true;
  return reply;
}

}  // namespace orvex
