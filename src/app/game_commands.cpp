#include "app/game_commands.h"

#include "app/app_state.h"
#include "app/commands.h"
#include "base/text.h"
#include "proton/discovery.h"
#include "proton/setup_commands.h"

namespace orvex {
namespace {

Outcome reply_json(Result<std::string> text) {
  if (!text) return Outcome::framework_error(text.error().full_text());
  return Outcome::value(std::move(*text));
}

Outcome set_proton_dir(AppState& state, const ArgValues& args) {
  std::optional<std::filesystem::path> folder;
  if (auto raw = args.optional_text("path")) {
    std::string text(trim(*raw));
    if (!text.empty()) {
      auto checked = proton::check_proton_dir(text);
      if (!checked) return reply_error(to_command_error(std::move(checked.error())));
      folder = std::move(*checked);
    }
  }
  auto saved = state.settings.change([&](Settings& s) { s.proton_dir = folder; });
  if (!saved) return reply_error(to_command_error(std::move(saved.error())));
  return reply_settings(*saved);
}

}  // namespace

const Host& launcher_host() {
  // Never destroyed: the detached loops read it until the process ends.
  static const Host* host = new Host(Host::from_process());
  return *host;
}

void register_game_commands(CommandTable& t) {
  t.add({"set_proton_dir", {{"path", ArgKind::optional_text}}, Runs::window, true},
        [](Invocation& inv) { return set_proton_dir(*inv.state, inv.args); });
  t.add({"detect_arma", {}, Runs::task, false},
        [](Invocation&) { return reply_json(proton::detect_arma_reply(launcher_host())); });
  t.add({"workshop_dirs", {}, Runs::task, false},
        [](Invocation&) { return reply_json(proton::workshop_dirs_reply(launcher_host())); });
  t.add({"list_profiles", {}, Runs::task, true}, [](Invocation& inv) {
    return reply_json(proton::list_profiles_reply(launcher_host(), inv.state->settings.snapshot()));
  });
  t.add({"proton_status", {}, Runs::task, true}, [](Invocation& inv) {
    return reply_json(proton::proton_status_reply(launcher_host(), inv.state->settings.snapshot()));
  });
}

}  // namespace orvex
