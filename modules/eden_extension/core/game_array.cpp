#include "eden_extension/core/game_array.h"

#include <charconv>
#include <cmath>
#include <cstdint>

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
  char buf[400];  // the longest fixed form of a double fits
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc{}) {
    out += '0';
    return;
  }
  out.append(buf, end);
}

void append_value(std::string& out, const nlohmann::json& v) {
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
        append_value(out, e);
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
        append_value(out, member);
        out += ']';
      }
      out += ']';
      break;
    }
    default:  // null, and kinds JSON text never yields
      out += "\"\"";
      break;
  }
}

}  // namespace

std::string to_game_value(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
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
  append_value(out, args == command.end() ? nlohmann::json() : *args);
  out += ']';
  return out;
}

}  // namespace orvex::eden_extension
