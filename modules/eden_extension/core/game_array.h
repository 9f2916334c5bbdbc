#pragma once
// JSON values in the game's simple-array notation, the text its parseSimpleArray reads.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvex::eden_extension {

// Strings quoted with inner quotes doubled; numbers as plain decimals; null as an empty game
// string; objects as lists of [key, value] pairs in key order.
std::string to_game_value(const nlohmann::json& value);

// A command {"id", "cmd", "args"} as "[id,cmd,args]"; nothing without a string id and cmd.
std::optional<std::string> command_to_game_text(const nlohmann::json& command);

}  // namespace orvex::eden_extension
