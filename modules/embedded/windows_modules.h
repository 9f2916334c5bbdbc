#pragma once
// The Windows modules stored inside the launcher, byte for byte as they were built.

#include <cstdint>
#include <span>

namespace orvex::modules {

// The TeamSpeak 3 radio plug-in, installed as "orvex_radio_win64.dll".
std::span<const std::uint8_t> radio_plugin_module();
// The Arma extension of the Eden bridge, installed as "orvex_eden_x64.dll".
std::span<const std::uint8_t> eden_extension_module();

}  // namespace orvex::modules
