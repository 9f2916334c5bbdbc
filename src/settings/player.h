#pragma once
// The signed-in player as the community describes it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace orvex {

struct Player {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> avatar;

  bool operator==(const Player&) const = default;
};


// Reads a Player from the JSON text of a community answer.
Result<Player> read_player(std::string_view text);
// The `player` value of settings.json: null gives no player.
Result<std::optional<Player>> read_settings_player(const json::Value& v);
// Appends the player as a JSON object (compact or indented, as the writer is).
void write_player(json::Writer& w, const Player& p);

template <>
struct json::Record<Player> {
  static constexpr std::string_view name = "struct Player";
  static constexpr auto fields =
      std::make_tuple(json::field_default("id", &Player::id), json::field_default("name", &Player::name),
                      json::field_default("avatar", &Player::avatar));
};

}  // namespace orvex
