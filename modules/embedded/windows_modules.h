#pragma once
// The Windows modules stored inside the launcher, byte for byte as they were built.

#include <cstdint>
#include <span>

namespace orvex::modules {

inline constexpr char kRadioPluginFileName[] = "orvex_radio_win64.dll";
inline constexpr char kEdenExtensionFileName[] = "orvex_eden_x64.dll";

// The TeamSpeak 3 radio plug-in, installed into TeamSpeak's plug-in folder.
std::span<const std::uint8_t> radio_plugin_module();
// The Arma extension of the Eden bridge, installed into "@orvex_eden".
std::span<const std::uint8_t> eden_extension_module();

}  // namespace orvex::modules
