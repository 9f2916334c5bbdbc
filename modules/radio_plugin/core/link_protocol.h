#pragma once
// The plug-in's side of the radio link: the key line, then one reply per request line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "radio_plugin/core/voice_ring.h"

namespace orvex::radio_plugin {

inline constexpr std::uint16_t kRadioLinkPort = 47391;
inline constexpr std::size_t kMaxLineBytes = 256;
inline constexpr std::uint64_t kMaxCutWindowMs = 15000;

struct Reply {
  std::string line;                    // without its LF
  std::vector<std::int16_t> payload;  // the PCM after a "PCM" line
};

// Blanks, tabs, CR, LF and form feed at both ends removed.
std::string_view trim_ascii(std::string_view s);

// The first line of a connection: "KEY " and exactly the key, compared in constant time.
bool key_line_matches(std::string_view line, std::string_view key);

// The reply to one request after the key was accepted.
Reply answer_request(std::string_view line, VoiceRing& ring, std::uint64_t now_ms);

// The reply line with its LF and the payload as little-endian bytes, ready to send.
std::string encode_reply(const Reply& reply);

}  // namespace orvex::radio_plugin
