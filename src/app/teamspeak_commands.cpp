// TeamSpeak 3, the radio set-up and identity linking: their bodies live in src/teamspeak; here
// they get their arguments, their place in the table and their replies.

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/game_commands.h"
#include "base/text.h"
#include "proton/discovery.h"
#include "teamspeak/identity_link.h"
#include "teamspeak/radio_setup.h"
#include "teamspeak/teamspeak_client.h"
#include "teamspeak/teamspeak_install.h"

namespace orvex {
namespace {

// The program must lie inside Arma's prefix, compared part by part as given.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& program) {
  auto p = program.begin();
  for (const auto& part : folder) {
    if (part.empty()) continue;
    while (p != program.end() && p->empty()) ++p;
    if (p == program.end() || *p != part) return false;
    ++p;
  }
  return true;
}

Outcome set_teamspeak_exe(AppState& state, const ArgValues& args) {
  std::optional<std::filesystem::path> chosen;
  if (auto raw = args.optional_text("path")) {
    std::string text(trim(*raw));
    if (!text.empty()) {
      if (auto checked = teamspeak::check_teamspeak_exe(text); !checked)
        return reply_error(to_command_error(std::move(checked.error())));
      auto install = proton::proton_for_arma(launcher_host(), state.settings.snapshot());
      if (!install) return reply_error(install.error());
      std::filesystem::path prefix = install->compat_data / "pfx";
      if (!inside(prefix, text))
        return reply_error(general_command_error(fmt::format(
            "choose the TeamSpeak 3 installed in Arma's Proton prefix ({}); ACRE2 can't reach a TeamSpeak in another "
            "prefix",
            utf8_lossy(prefix.native()))));
      chosen = std::filesystem::path(text);
    }
  }
  auto saved = state.settings.change([&](Settings& s) { s.teamspeak_exe = chosen; });
  if (!saved) return reply_error(to_command_error(std::move(saved.error())));
  return reply_settings(*saved);
}

template <class T>
Outcome reply(const CommandResult<T>& result, auto write) {
  if (!result) return reply_error(result.error());
  return Outcome::value(write(*result));
}

}  // namespace

void add_teamspeak_checks(CommunityServices& services) {
  services.checklist_checks = [before = services.checklist_checks](const ApiClient& api, const Settings& settings,
                                                                    const Server* server) -> Result<ChecklistChecks> {
    auto checks = before(api, settings, server);
    if (!checks) return checks;
    checks->teamspeak = teamspeak::teamspeak_check(launcher_host(), settings);
    checks->radio_plugin = teamspeak::radio_plugin_check(launcher_host(), settings, server);
    return checks;
  };
}

void register_teamspeak_commands(CommandTable& t) {
  t.add({"set_teamspeak_exe", {{"path", ArgKind::optional_text}}, Runs::window, true},
        [](Invocation& inv) { return set_teamspeak_exe(*inv.state, inv.args); });
  t.add({"detect_teamspeak", {}, Runs::task, true}, [](Invocation& inv) {
    auto text = teamspeak::detect_teamspeak_reply(launcher_host(), inv.state->settings.snapshot());
    if (!text) return Outcome::framework_error(text.error().full_text());
    return Outcome::value(std::move(*text));
  });
  t.add({"install_teamspeak", {}, Runs::task, true}, [](Invocation& inv) {
    const Host& host = launcher_host();
    auto done = teamspeak::install_teamspeak_blocking(
        host, inv.state->settings.snapshot(), teamspeak::downloads_folder(host, teamspeak::app_identifier()),
        teamspeak::teamspeak_installer_release(), inv.state->app);
    if (!done) return reply_error(done.error());
    return Outcome::null();
  });
  t.add({"radio_status", {{"serverId", ArgKind::i64}}, Runs::task, true}, [](Invocation& inv) {
    auto status = teamspeak::radio_status_blocking(inv.state->community, launcher_host(), inv.args.i64("serverId"));
    if (!status) return reply_error(status.error());
    auto text = teamspeak::radio_status_json(*status);
    if (!text) return Outcome::framework_error(text.error().full_text());
    return Outcome::value(std::move(*text));
  });
  t.add({"ts_link_status", {}, Runs::task, true}, [](Invocation& inv) {
    return reply(teamspeak::ts_link_status_blocking(inv.state->community), teamspeak::ts_link_status_json);
  });
  t.add({"ts_online", {}, Runs::task, true}, [](Invocation& inv) {
    return reply(teamspeak::ts_online_blocking(inv.state->community), teamspeak::ts_online_json);
  });
  t.add({"ts_send_code", {{"clid", ArgKind::i64}}, Runs::task, true}, [](Invocation& inv) {
    auto sent = teamspeak::ts_send_code_blocking(inv.state->community, inv.args.i64("clid"));
    if (!sent) return reply_error(sent.error());
    return Outcome::null();
  });
  t.add({"ts_confirm_code", {{"code", ArgKind::text}}, Runs::task, true}, [](Invocation& inv) {
    return reply(teamspeak::ts_confirm_code_blocking(inv.state->community, inv.args.text("code")),
                 teamspeak::ts_link_status_json);
  });
  t.add({"ts_unlink", {}, Runs::task, true}, [](Invocation& inv) {
    auto done = teamspeak::ts_unlink_blocking(inv.state->community);
    if (!done) return reply_error(done.error());
    return Outcome::null();
  });
}

}  // namespace orvex
