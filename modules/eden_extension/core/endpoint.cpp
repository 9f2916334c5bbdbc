#include "eden_extension/core/endpoint.h"

#include "base/text.h"

namespace orvex::eden_extension {

std::optional<EdenEndpoint> parse_orvex_eden(std::string_view value) {
  value = orvex::trim(value);
  auto colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port_text = value.substr(0, colon);
  auto token = value.substr(colon + 1);
  if (!port_text.empty() && port_text.front() == '+') port_text.remove_prefix(1);
  if (port_text.empty() || token.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  return EdenEndpoint{static_cast<std::uint16_t>(port), std::string(token)};
}

}  // namespace orvex::eden_extension
