#include "eden_extension/core/game_array.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace orvex::eden_extension {
namespace {

void append_string(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_number(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += '0';
    return;
  }
  if (d == std::trunc(d) && std::fabs(d) < 1e15) {
    out += std::to_string(static_cast<std::int64_t>(d));  // minus zero is 0
    return;
  }
  // The shortest digits that read back as the same value, then written out without exponent.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc{}) {
    out += '0';
    return;
  }
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  auto e = sci.find('e');
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // The value is 0.digits × 10^(exponent + 1).
  int point = exponent + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

// Deeper values are refused rather than converted: the conversion recurses, and a game thread's
// stack is small.

bool append_value(std::string& out, const nlohmann::json& v, int depth) {
  if (depth > kMaxDepth) return false;
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      append_number(out, v.get<double>());
      break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (!append_value(out, e, depth + 1)) return false;
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      // nlohmann's object is an ordered map: its members come in ascending byte order.
      out += '[';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        out += '[';
        append_string(out, key);
        out += ',';
        if (!append_value(out, member, depth + 1)) return false;
        out += ']';
      }
      out += ']';
      break;
    }
    default:  // null, and kinds JSON text never yields
      out += "\"\"";
      break;
  }
  return true;
}

}  // namespace

bool nested_deeper_than(const nlohmann::json& value, int levels) {
  if (!value.is_structured()) return false;
  if (levels <= 0) return true;
  for (const auto& member : value)
    if (nested_deeper_than(member, levels - 1)) return true;
  return false;
}

std::optional<std::string> to_game_value(const nlohmann::json& value) {
  std::string out;
  if (!append_value(out, value, 0)) return std::nullopt;
  return out;
}

std::optional<std::string> command_to_game_text(const nlohmann::json& command) {
  if (!command.is_object()) return std::nullopt;
  auto id = command.find("id");
  auto cmd = command.find("cmd");
  if (id == command.end() || !id->is_string() || cmd == command.end() || !cmd->is_string())
    return std::nullopt;
  std::string out = "[";
  append_string(out, id->get_ref<const std::string&>());
  out += ',';
  append_string(out, cmd->get_ref<const std::string&>());
  out += ',';
  auto args = command.find("args");
  static const nlohmann::json kNull;
  // A reference, not a copy: nlohmann copies recursively.
  const nlohmann::json& value = args == command.end() ? kNull : *args;
  if (!append_value(out, value, 1)) return std::nullopt;
  out += ']';
  return out;
}

}  // namespace orvex::eden_extension
