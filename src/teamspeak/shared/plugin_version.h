#pragma once
// The radio plug-in's version: one constant for its marker, its TeamSpeak version text and its
// HELLO banner, and the reader the installer uses to never downgrade a newer plug-in.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>

#define ORVEX_RADIO_VERSION "0.2.0"
#define ORVEX_RADIO_VERSION_MARKER_PREFIX "ORVEX-RADIO-VERSION="

namespace orvex::radio {

inline constexpr char kRadioPluginVersion[] = ORVEX_RADIO_VERSION;
// Stored inside the plug-in module followed by its zero byte.
inline constexpr char kRadioVersionMarker[] = ORVEX_RADIO_VERSION_MARKER_PREFIX ORVEX_RADIO_VERSION;

struct PluginVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const PluginVersion&) const = default;
};

// The version a module carries in its marker, or nothing when the marker is missing or unreadable.
std::optional<PluginVersion> read_radio_plugin_version(std::span<const std::uint8_t> bytes);

}  // namespace orvex::radio
