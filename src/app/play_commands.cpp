// The two starts of Arma 3. Both work on one copy of the settings; the game and TeamSpeak are
// started through Proton and left to run on their own.

#include "app/play_commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/community.h"
#include "api/server_cache.h"
#include "app/background_loops.h"
#include "app/commands.h"
#include "app/game_commands.h"
#include "arma/command_line.h"
#include "arma/profiles.h"
#include "arma/steam.h"
#include "base/process.h"
#include "base/text.h"
#include "eden/addon_install.h"
#include "eden/bridge.h"
#include "embedded/windows_modules.h"
#include "logs/log.h"
#include "proton/command.h"
#include "proton/discovery.h"
#include "proton/prefix.h"
#include "teamspeak/radio_setup.h"
#include "teamspeak/teamspeak_client.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kDefaultTeamSpeakPort = 9987;

struct Prepared {
  Settings settings;
  fs::path arma_exe;
  Server server;
  LaunchModPaths mods;
};

CommandResult<Prepared> prepare(AppState& state, const Host& host, int64_t server_id) {
  Prepared p;
  p.settings = state.settings.snapshot();
  // Stored before such names were refused: Arma's command line can't carry it.
  if (p.settings.arma_profile && arma::has_control_character(*p.settings.arma_profile))
    return std::unexpected(command_error(
        CommandErrorKind::error,
        "the chosen Arma profile name holds a control character; choose another profile in Settings"));
  auto exe = proton::arma_exe_path(p.settings);
  if (!exe) return std::unexpected(std::move(exe.error()));
  p.arma_exe = std::move(*exe);
  auto api = api_for_community(state.community);
  if (!api) return std::unexpected(std::move(api.error()));
  auto server = find_server(state.community.server_list, *api, server_id);
  if (!server) {
    if (server.error().is_unauthorized()) clear_community_caches(state.community);
    return std::unexpected(to_command_error(std::move(server.error())));
  }
  p.server = std::move(*server);
  p.mods = launch_mod_paths(host, p.settings, p.server);
  return p;
}

std::string command_line_text(const fs::path& program, const std::vector<std::string>& args) {
  return "\"" + utf8_lossy(program.native()) + "\" " + arma::display_command_line(args);
}

LaunchResult refused(std::string command_line, std::vector<std::string> missing) {
  return LaunchResult{std::move(command_line), std::move(missing), std::nullopt, std::nullopt};
}

// The stored profile name, else the prefix's default profile, else the player's name.
std::string teamspeak_nickname(const Host& host, const Settings& settings) {
  if (settings.arma_profile) return *settings.arma_profile;
  if (settings.arma_exe && arma::is_regular_file(*settings.arma_exe)) {
    if (auto install = proton::find_proton(host, *settings.arma_exe, settings.proton_dir)) {
      for (const arma::Profile& p : proton::prefix_profiles(*install))
        if (p.is_default) return p.name;
    }
  }
  if (settings.player) return settings.player->name;
  return {};
}

// Opens TeamSpeak 3 on the server's voice address in Arma's prefix. The link given back (the
// one the page shows) never carries the voice server's password; none when the start failed.
std::optional<std::string> open_teamspeak(const Host& host, const Settings& settings, const Server& server,
                                          const fs::path& teamspeak_exe) {
  TeamSpeak target = server.teamspeak ? *server.teamspeak : TeamSpeak{server.host, kDefaultTeamSpeakPort, std::nullopt};
  std::string nickname = teamspeak_nickname(host, settings);
  std::string link = teamspeak::teamspeak_join_link(target, nickname);
  auto plan = proton::proton_command_for_arma(host, settings, teamspeak_exe.native(), {link},
                                              teamspeak_exe.parent_path(), false);
  if (!plan) return std::nullopt;
  if (!start_detached_process(*plan)) return std::nullopt;
  target.password.reset();
  return teamspeak::teamspeak_join_link(target, nickname);
}

bool holds_own_eden_extension(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders)
    if (arma::is_regular_file(folder / kOtherEdenExtension)) return true;
  return false;
}

std::string_view eden_extension_bytes() {
  auto bytes = modules::eden_extension_module();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class Body>
Outcome reply_launch(Body body) {
  CommandResult<LaunchResult> result = body();
  if (!result) return reply_error(result.error());
  auto text = launch_result_json(*result);
  if (!text) return Outcome::framework_error(text.error().full_text());
  return Outcome::value(std::move(*text));
}

}  // namespace

LaunchModPaths launch_mod_paths(const Host& host, const Settings& settings, const Server& server) {
  auto search = arma::mod_search_dirs(host, settings.linked_mod_dirs);
  return resolve_launch_mod_paths(settings.mods_dir, server.mods, [&](const ServerMod& m) {
    return arma::find_mod_folder(settings.mods_dir, search, m.id, m.folder);
  });
}

Result<ChecklistChecks> game_checklist_checks(const Host& host, const ApiClient& api, const Settings& settings,
                                              const Server* server) {
  ChecklistChecks checks;
  checks.arma = settings.arma_exe && arma::is_regular_file(*settings.arma_exe);
  if (!server) return checks;
  auto search = arma::mod_search_dirs(host, settings.linked_mod_dirs);
  std::optional<SyncFolders> folders;
  if (settings.mods_dir) folders = SyncFolders{*settings.mods_dir, search, settings.remove_unknown_files};
  auto ready = server_mods_ready(api, *server, folders, [&](const ServerMod& m) {
    return arma::find_mod_folder(settings.mods_dir, search, m.id, m.folder);
  });
  if (!ready) return std::unexpected(std::move(ready.error()));
  checks.mods = *ready;
  return checks;
}

void add_game_checks(CommunityServices& services) {
  services.checklist_checks = [](const ApiClient& api, const Settings& settings, const Server* server) {
    return game_checklist_checks(launcher_host(), api, settings, server);
  };
}

CommandResult<LaunchResult> play_blocking(AppState& state, const Host& host, int64_t server_id, bool force) {
  auto prepared = prepare(state, host, server_id);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto& [settings, arma_exe, server, mods] = *prepared;

  auto args = arma::arma_command_args(server, proton::windows_paths(mods.paths), settings.arma_profile, true,
                                      settings.launch);
  // Before the missing mods: a start without the BattlEye launcher can't work either way.
  auto command = arma::battleye_wrap(arma_exe, server.battleye, std::move(args));
  if (!command) return std::unexpected(to_command_error(std::move(command.error())));
  std::string line = command_line_text(command->program, command->args);

  if (!mods.missing.empty() && !force) {
    log_info(fmt::format("not joining server #{}, mods missing: {}", server_id, fmt::join(mods.missing, ", ")));
    return refused(std::move(line), std::move(mods.missing));
  }
  log_info(fmt::format("joining server #{} ({}): {}", server_id, server.name, line));

  teamspeak::RadioStatus radio = teamspeak::set_up_teamspeak(host, settings, server);
  std::optional<std::string> link;
  if (radio.radio && settings.open_teamspeak && radio.teamspeak)
    link = open_teamspeak(host, settings, server, *radio.teamspeak);

  tell_steam_account(state.community, host);

  auto started = proton::launch_via_proton(host, settings, command->program.native(), command->args, arma_exe,
                                           server.battleye, std::nullopt);
  if (!started) return std::unexpected(std::move(started.error()));

  LaunchResult result{std::move(line), {}, std::move(link), std::nullopt};
  if (radio.radio) {
    // Only a path that isn't UTF-8 can't be written; the game runs, so the start still counts.
    if (auto text = teamspeak::radio_status_json(radio)) result.radio_json = std::move(*text);
    else write_log_line("WARN", "couldn't show the radio set-up: " + text.error().full_text());
  }
  return result;
}

CommandResult<LaunchResult> launch_offline_blocking(AppState& state, const Host& host, int64_t server_id,
                                                    bool force) {
  auto prepared = prepare(state, host, server_id);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto& [settings, arma_exe, server, mods] = *prepared;

  std::optional<std::pair<std::string, std::string>> eden_env;
  if (state.eden_bridge && (settings.eden_bridge || settings.eden_reviews)) {
    if (!holds_own_eden_extension(mods.paths)) {
      auto addon = install_eden_addon(state.settings.path().parent_path(), eden_extension_bytes());
      if (!addon)
        return std::unexpected(to_command_error(std::move(addon.error()).context("couldn't write the Eden add-on")));
      mods.paths.push_back(std::move(*addon));
    }
    // Holds the bridge's token: it goes into the game's environment and nowhere else.
    eden_env.emplace("ORVEX_EDEN", eden_env_value(*state.eden_bridge));
  }

  auto args = arma::arma_command_args(server, proton::windows_paths(mods.paths), settings.arma_profile, false,
                                      settings.launch);
  std::string line = command_line_text(arma_exe, args);

  if (!mods.missing.empty() && !force) {
    log_info(fmt::format("not starting Arma for server #{}, mods missing: {}", server_id,
                         fmt::join(mods.missing, ", ")));
    return refused(std::move(line), std::move(mods.missing));
  }
  log_info(fmt::format("starting Arma offline with server #{}'s mods: {}", server_id, line));
  auto started = proton::launch_via_proton(host, settings, arma_exe.native(), args, arma_exe, false, eden_env);
  if (!started) return std::unexpected(std::move(started.error()));
  return LaunchResult{std::move(line), {}, std::nullopt, std::nullopt};
}

void register_play_commands(CommandTable& t) {
  t.add({"play", {{"serverId", ArgKind::i64}, {"force", ArgKind::boolean}}, Runs::task, true}, [](Invocation& inv) {
    return reply_launch(
        [&] { return play_blocking(*inv.state, launcher_host(), inv.args.i64("serverId"), inv.args.boolean("force")); });
  });
  t.add({"launch_offline", {{"serverId", ArgKind::i64}, {"force", ArgKind::boolean}}, Runs::task, true},
        [](Invocation& inv) {
          return reply_launch([&] {
            return launch_offline_blocking(*inv.state, launcher_host(), inv.args.i64("serverId"),
                                           inv.args.boolean("force"));
          });
        });
}

}  // namespace orvex
