// The sync's page commands: start_sync hands one run to a thread of its own; server_status
// reads what a sync would do;
// speed_test measures the panel.

#include <thread>

#include <fmt/format.h>

#include "api/community.h"
#include "api/server_cache.h"
#include "app/app_state.h"
#include "app/commands.h"
#include "app/game_commands.h"
#include "arma/steam.h"
#include "logs/log.h"
#include "speedtest/speed_test.h"
#include "sync/engine.h"
#include "sync/status.h"

namespace orvex {

namespace {

struct SyncRequest {
  StreamsChoice streams;
  ApiClient api;
  SyncFolders folders;
  std::shared_ptr<AppState> state;
  RunningSlot<SyncControl> slot;
  int64_t server_id = 0;
  bool verify = false;
};

void emit_json(UiHost* ui, std::string_view event, const std::string& json) {
  if (ui) ui->emit(event, json);
}

void sync_thread(SyncRequest request) {
  AppState& state = *request.state;
  UiHost* ui = state.app;
  Result<SyncProgress> outcome = [&]() -> Result<SyncProgress> {
    const SyncControl& control = *request.slot.control();
    auto server = find_server(state.community.server_list, request.api, request.server_id,
                              [&control] { return control.cancel.load(); });
    if (!server) return std::unexpected(std::move(server.error()));
    return run_sync(request.api, request.server_id, server->mods, request.folders, request.verify, request.streams,
                    *request.slot.control(), [ui](const SyncProgress& p) {
                      if (ui) emit_sync_progress(*ui, p);
                    });
  }();
  // A new sync is accepted from here on, before the page hears of the end.
  request.slot.release();

  if (!outcome) {
    if (outcome.error().is_unauthorized()) clear_community_caches(state.community);
    CommandError error = to_command_error(std::move(outcome.error()));
    emit_json(ui, "sync-error", command_error_value(error));
    return;
  }
  auto json = write_sync_progress(*outcome);
  log_info(fmt::format("sync finished: {}", json ? *json : std::string()));
  if (outcome->streams_learned) {
    uint8_t learned = static_cast<uint8_t>(*outcome->streams_learned);
    auto saved = state.settings.change(
        [&](Settings& s) { s.learned_streams.insert_or_assign(request.api.base, learned); });
    if (!saved) (void)to_command_error(std::move(saved.error()));
  }
  if (json) emit_json(ui, "sync-finished", *json);
}

Outcome start_sync(Invocation& inv) {
  int64_t server_id = inv.args.i64("serverId");
  bool verify = inv.args.boolean("verify");
  std::shared_ptr<AppState> state = inv.state;
  Settings settings = state->settings.snapshot();
  if (!settings.mods_dir)
    return reply_error(command_error(CommandErrorKind::setup, "choose a mods folder first"));
  SyncFolders folders{*settings.mods_dir, arma::mod_search_dirs(launcher_host(), settings.linked_mod_dirs),
                      settings.remove_unknown_files};
  auto api = api_for_community(state->community);
  if (!api) return reply_error(api.error());

  StreamsChoice streams;
  if (settings.download_streams) {
    streams = {StreamsChoice::Kind::fixed, *settings.download_streams};
  } else if (auto learned = settings.learned_streams.find(api->base); learned != settings.learned_streams.end()) {
    streams = {StreamsChoice::Kind::learned, learned->second};
  }

  auto slot = claim_running_sync(state->sync);
  if (!slot) return reply_error(general_command_error("a sync is already running"));
  log_info(fmt::format("syncing server #{}{}", server_id, verify ? " (checking every file)" : ""));
  std::thread(sync_thread, SyncRequest{streams, std::move(*api), std::move(folders), state, std::move(*slot),
                                       server_id, verify})
      .detach();
  return Outcome::null();
}

Outcome server_status(Invocation& inv) {
  int64_t server_id = inv.args.i64("serverId");
  AppState& state = *inv.state;
  auto api = api_for_community(state.community);
  if (!api) return reply_error(api.error());
  auto server = find_server(state.community.server_list, *api, server_id);
  if (!server) {
    if (server.error().is_unauthorized()) clear_community_caches(state.community);
    return reply_error(to_command_error(std::move(server.error())));
  }
  Settings settings = state.settings.snapshot();
  auto search = arma::mod_search_dirs(launcher_host(), settings.linked_mod_dirs);
  std::optional<SyncFolders> folders;
  if (settings.mods_dir) folders = SyncFolders{*settings.mods_dir, search, settings.remove_unknown_files};
  std::optional<std::filesystem::path> arma_dir;
  if (settings.arma_exe && settings.arma_exe->has_parent_path()) arma_dir = settings.arma_exe->parent_path();
  auto find_folder = [&](const ServerMod& m) { return arma::find_mod_folder(settings.mods_dir, search, m.id, m.folder); };
  auto status = server_mod_status(*api, *server, folders, find_folder, arma_dir);
  if (!status) {
    if (status.error().is_unauthorized()) clear_community_caches(state.community);
    return reply_error(to_command_error(std::move(status.error())));
  }
  auto text = write_server_status(*status);
  if (!text) return reply_error(to_command_error(std::move(text.error())));
  return Outcome::value(std::move(*text));
}

Outcome speed_test(Invocation& inv) {
  AppState& state = *inv.state;
  SpeedTestContext ctx{state.sync, state.community, state.settings, state.app, {}};
  auto outcome = speed_test_blocking(ctx);
  if (!outcome) return reply_error(outcome.error());
  return Outcome::value(std::move(*outcome));
}

}  // namespace

void register_sync_commands(CommandTable& t) {
  t.add({"start_sync", {{"serverId", ArgKind::i64}, {"verify", ArgKind::boolean}}, Runs::window, true}, start_sync);
  t.add({"server_status", {{"serverId", ArgKind::i64}}, Runs::task, true}, server_status);
  t.add({"speed_test", {}, Runs::task, true}, speed_test);
  t.add({"cancel_speed_test", {}, Runs::window, true}, [](Invocation& inv) {
    cancel_speed_test(*inv.state->sync);
    return Outcome::null();
  });
}

}  // namespace orvex
