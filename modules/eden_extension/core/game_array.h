#pragma once
// JSON values in the game's simple-array notation, the text its parseSimpleArray reads.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvex::eden_extension {

// Values nested deeper than this are refused: converting and writing them recurses, and a game
// thread's stack is small.
inline constexpr int kMaxDepth = 256;

// Whether arrays and objects nest more than `levels` deep; looks no deeper than that.
bool nested_deeper_than(const nlohmann::json& value, int levels);

// Strings quoted with inner quotes doubled; numbers as plain decimals; null as an empty game
// string; objects as lists of [key, value] pairs in key order. Nothing for a value nested too
// deeply.
std::optional<std::string> to_game_value(const nlohmann::json& value);

// A command {"id", "cmd", "args"} as "[id,cmd,args]"; nothing without a string id and cmd, or
// with arguments nested too deeply.
std::optional<std::string> command_to_game_text(const nlohmann::json& command);

}  // namespace orvex::eden_extension
