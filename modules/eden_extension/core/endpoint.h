#pragma once
// The launcher's bridge as "ORVEX_EDEN" names it: "<port>:<token>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::eden_extension {

struct EdenEndpoint {
  std::uint16_t port = 0;
  std::string token;
};

// Blanks around the value are dropped; the port is decimal (optional "+", 0 to 65535); the token
// is everything after the first colon and must not be empty.
std::optional<EdenEndpoint> parse_orvex_eden(std::string_view value);

}  // namespace orvex::eden_extension
