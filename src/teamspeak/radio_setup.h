#pragma once
// The radio set-up for a server: which radio mod it runs, the TeamSpeak 3 program, the mod's
// plug-in files (and the launcher's own for ACRE2), installed into TeamSpeak's plug-in folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/community_context.h"
#include "api/servers.h"
#include "base/error.h"
#include "base/host.h"
#include "base/json.h"
#include "logs/command_error.h"
#include "settings/settings.h"
#include "teamspeak/plugin_files.h"

namespace orvex::teamspeak {

struct RadioStatus {
  std::optional<RadioKind> radio;
  std::optional<fs::path> teamspeak;
  std::optional<fs::path> mod_path;
  std::optional<PluginState> plugin;
  std::optional<std::string> error;
  bool operator==(const RadioStatus&) const = default;
};

struct RadioMod {
  RadioKind kind;
  // Entries of the server's mods list, in the order they are tried.
  std::vector<const ServerMod*> candidates;
};

std::string_view radio_kind_text(RadioKind kind);
std::optional<RadioKind> radio_kind_by_name(const ServerMod& mod);
std::optional<RadioMod> find_radio_mod(const std::vector<ServerMod>& mods);

// Never fails: every problem ends up in `error`.
RadioStatus set_up_teamspeak(const Host& host, const Settings& settings, const Server& server);

// {"radio","teamspeak","mod_path","plugin","error"}; fails only on a path that is not UTF-8.
Status write_radio_status(json::Writer& w, const RadioStatus& status);
Result<std::string> radio_status_json(const RadioStatus& status);

// `radio_status`: the server from the chosen community's list, then the set-up on a copy of
// the settings. Fails only while signing in or finding the server.
CommandResult<RadioStatus> radio_status_blocking(CommunityContext& community, const Host& host, int64_t server_id);

// The Getting started facts of TeamSpeak: a usable TeamSpeak 3 program, and the launcher's
// radio plug-in set up for the server's ACRE2 (this runs the whole set-up).
bool teamspeak_check(const Host& host, const Settings& settings);
bool radio_plugin_check(const Host& host, const Settings& settings, const Server* server);

}  // namespace orvex::teamspeak
