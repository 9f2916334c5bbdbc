#include "settings/player.h"

namespace orvex {

Result<Player> read_player(std::string_view text) { return json::parse_as<Player>(text); }

Result<std::optional<Player>> read_settings_player(const json::Value& v) {
  std::optional<Player> out;
  if (auto r = json::read(v, out); !r) return fail(std::move(r.error()));
  return out;
}

void write_player(json::Writer& w, const Player& p) {
  // A player holds no path, so writing cannot fail.
  (void)json::write(w, p);
}

}  // namespace orvex
