#include "radio_plugin/core/link_protocol.h"

#include <optional>

#include "teamspeak/shared/plugin_version.h"

namespace orvex::radio_plugin {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::optional<std::uint64_t> read_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Reply error(std::string_view what) { return Reply{"ERR " + std::string(what), {}}; }

}  // namespace

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool key_line_matches(std::string_view line, std::string_view key) {
  constexpr std::string_view kPrefix = "KEY ";
  line = trim_ascii(line);
  if (key.empty() || line.size() != kPrefix.size() + key.size() || !line.starts_with(kPrefix))
    return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i)
    diff |= static_cast<unsigned char>(line[kPrefix.size() + i] ^ key[i]);
  return diff == 0;
}

Reply answer_request(std::string_view line, VoiceRing& ring, std::uint64_t now_ms) {
  auto words = split_words(line);
  if (words.empty()) return error("empty request");
  auto cmd = words[0];
  auto args = words.size() - 1;

  if (cmd == "HELLO") {
    if (args > 0) return error("too many arguments");
    return Reply{"ORVEX-RADIO 1 " ORVEX_RADIO_VERSION, {}};
  }
  if (cmd == "ARM") {
    if (args > 1) return error("too many arguments");
    auto seconds = args == 1 ? read_number(words[1]) : std::nullopt;
    if (!seconds) return error("expected a number");
    ring.arm(now_ms, *seconds);
    return Reply{"OK", {}};
  }
  if (cmd == "DISARM") {
    if (args > 0) return error("too many arguments");
    ring.disarm();
    return Reply{"OK", {}};
  }
  if (cmd == "CUT") {
    if (args > 2) return error("too many arguments");
    auto from = args >= 1 ? read_number(words[1]) : std::nullopt;
    auto to = args == 2 ? read_number(words[2]) : std::nullopt;
    if (!from || !to) return error("expected a number");
    if (*to < *from || *to - *from > kMaxCutWindowMs) return error("bad range");
    auto cut = ring.cut(*from, *to);
    Reply reply{"PCM " + std::to_string(cut.samples.size()) + " " + std::to_string(cut.frames), {}};
    reply.payload = std::move(cut.samples);
    return reply;
  }
  if (cmd == "STATUS") {
    if (args > 0) return error("too many arguments");
    auto status = ring.status(now_ms);
    return Reply{std::string("STATUS ") + (status.armed ? "true" : "false") + " " +
                     std::to_string(status.held_ms),
                 {}};
  }
  return error("unknown request");
}

std::string encode_reply(const Reply& reply) {
  std::string out;
  out.reserve(reply.line.size() + 1 + 2 * reply.payload.size());
  out += reply.line;
  out += '\n';
  for (std::int16_t s : reply.payload) {
    auto u = static_cast<std::uint16_t>(s);
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

}  // namespace orvex::radio_plugin
