#include "app/launcher.h"

#include <cstdlib>

#include <fmt/format.h>

#include "app/background_loops.h"
#include "app/commands.h"
#include "app/game_commands.h"
#include "app/join_link_arrivals.h"
#include "app/mission_cache_service.h"
#include "app/play_commands.h"
#include "app/task_pool.h"
#include "auth/sign_in_store.h"
#include "app/eden_bridge_host.h"
#include "eden/bridge.h"
#include "eden/relay.h"
#include "logs/command_error.h"
#include "logs/log.h"
#include "selfupdate/cleanup.h"
#include "settings/settings_file.h"

namespace orvex {
namespace {

std::shared_ptr<const CommandTable> core_table() {
  auto table = std::make_shared<CommandTable>();
  register_core_commands(*table);
  return table;
}

// The first argument the parser accepts.
std::optional<JoinLink> first_join_link(const std::vector<std::string>& texts) {
  for (const auto& t : texts)
    if (auto link = parse_join_link(t)) return link;
  return std::nullopt;
}

}  // namespace

Outcome task_crash_reply(const std::string& description) {
  return reply_error(general_command_error(description));
}

Launcher::Launcher(TaskPool* pool, bool background_threads)
    : table_(core_table()),
      start_threads_(background_threads),
      dispatcher_(table_, [this] { return state_.get(); }, pool ? *pool : task_pool(), task_crash_reply) {}

CoreHooks Launcher::hooks() {
  return CoreHooks{
      [this](ShellApi& shell) {
        auto r = setup(shell);
        if (r) start_background_threads();
        return r;
      },
      [this](CommandCall call) { return dispatch(std::move(call)); },
      [this](std::vector<std::string> args, std::string cwd) { second_start(std::move(args), std::move(cwd)); },
  };
}

Status Launcher::setup(ShellApi& shell) {
  // Set, even to the empty text, the variable names the config folder.
  std::filesystem::path config;
  if (const char* from_env = std::getenv(std::string(kConfigVariable).c_str())) {
    config = from_env;
  } else {
    auto dir = shell.default_config_dir();
    if (!dir) return fail(std::move(dir.error()));
    config = std::move(*dir);
  }

  start_logging(config);
  // The environment is read before any thread of ours can run.
  launcher_host();
  // What an earlier update left behind; a copy that can't name its own file skips this.
  if (auto probe = selfupdate::probe_system(); auto own = selfupdate::own_launcher_path(probe))
    selfupdate::start_update_cleanup(*own, std::move(probe));
  set_sign_in_file(config / "tokens.json");
  auto settings_path = config / "settings.json";
  Settings settings = load_settings(settings_path);
  // Without its port the launcher runs without the bridge; that is no failure of the start.
  auto bridge = open_eden_bridge();

  auto state = std::make_shared<AppState>(&shell, settings_path, std::move(settings));
  if (bridge) state->eden_bridge = std::move(*bridge);
  // The game's facts first: after an expired sign-in TeamSpeak's set-up does not run.
  add_game_checks(state->community_services);
  add_teamspeak_checks(state->community_services);
  add_mission_cache(state, launcher_host());
  // A state registered before stays; the new one is dropped.
  auto built = state;
  state = state_.set_if_empty(std::move(state));
  const bool registered = state == built;
  shell_ = &shell;

  for (const auto& scheme : shell.configured_schemes()) {
    if (auto r = shell.register_scheme(scheme); !r) {
      write_log_line("WARN", fmt::format("couldn't register orvex:// links: {}", r.error().full_text()));
      break;
    }
  }

  shell.listen(std::string(kDeepLinkEvent), [this, &shell](const std::string& payload) {
    on_deep_link_urls(shell, state_.get().get(), payload);
  });

  std::optional<JoinLink> link;
  if (auto links = shell.startup_links(); links) link = first_join_link(*links);
  if (!link) link = first_join_link(shell.process_args());
  // Kept for the page to take; no event, the window is not touched.
  if (link) state->pending_join_link.set(std::move(*link));
  // The game's Arma 3 profiles come from game integration once it lists them; until then
  // installs answer that no missions folder was found.
  if (registered && state->eden_bridge) start_eden_relay(std::make_shared<AppEdenHost>(state), state->eden_bridge);
  return {};
}

void Launcher::start_background_threads() {
  auto state = state_.get();
  if (!start_threads_ || !state || threads_started_.exchange(true)) return;
  ::orvex::start_background_threads(state, launcher_host());
  start_radio_thread(std::move(state));
}

bool Launcher::dispatch(CommandCall call) { return dispatcher_.dispatch(std::move(call)); }

void Launcher::second_start(std::vector<std::string> args, std::string cwd) {
  ShellApi* shell = shell_.load();
  if (!shell) return;
  single_instance_callback(*shell, state_.get().get(), args, cwd);
}

}  // namespace orvex
