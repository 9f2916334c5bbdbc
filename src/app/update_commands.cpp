// The self-update's page commands: the release check and the installation with its restart.

#include <cstdio>
#include <cstdlib>

#include "api/community.h"
#include "app/app_state.h"
#include "app/commands.h"
#include "selfupdate/install.h"
#include "selfupdate/release_check.h"
#include "selfupdate/release_signature.h"

namespace orvex {

void register_update_commands(CommandTable& t) {
  t.add({"check_update", {}, Runs::task, true}, [](Invocation& inv) {
    auto address = community_address(inv.state->community);
    if (!address) return reply_error(address.error());
    auto http = shared_http_client(inv.state->community);
    if (!http) return reply_error(http.error());
    auto checked = selfupdate::check_update(*http, *address, selfupdate::probe_system(),
                                            selfupdate::built_in_release_key());
    if (!checked) return reply_error(to_command_error(std::move(checked.error())));
    return Outcome::value(selfupdate::update_info_json(*checked));
  });
  t.add({"install_update", {}, Runs::task, true}, [](Invocation& inv) {
    std::shared_ptr<AppState> state = inv.state;
    selfupdate::InstallContext ctx;
    ctx.sync_running = [state] { return sync_running(*state->sync); };
    ctx.community_address = [state] { return community_address(state->community); };
    ctx.http_client = [state] { return shared_http_client(state->community); };
    ctx.release_key = std::string(selfupdate::built_in_release_key());
    ctx.ui = state->app;
    ctx.exit = [ui = state->app] {
      // The new launcher waits for this process to end before it opens its window.
      auto end = [] {
        std::fflush(nullptr);
        std::_Exit(0);
      };
      if (ui) ui->run_on_main(end);
      else end();
    };
    auto installed = selfupdate::install_update_blocking(ctx);
    if (!installed) return reply_error(installed.error());
    return Outcome::null();
  });
}

}  // namespace orvex
