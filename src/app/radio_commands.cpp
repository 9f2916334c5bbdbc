// The radio's page commands and its thread: the bodies live in src/teamspeak; here they get
// their arguments, their place in the table and the application's handles.

#include "api/community.h"
#include "app/app_state.h"
#include "app/commands.h"
#include "base/thread.h"
#include "teamspeak/radio_service.h"
#include "teamspeak/radio_session.h"

namespace orvex {

void register_radio_commands(CommandTable& t) {
  t.add({"radio_transcripts", {}, Runs::window, true}, [](Invocation& inv) {
    return Outcome::value(radio::write_radio_transcripts(radio::radio_transcripts_snapshot(inv.state->radio)));
  });
  t.add({"set_radio_transcripts", {{"enabled", ArgKind::boolean}}, Runs::task, true}, [](Invocation& inv) {
    auto state = inv.state;
    auto reply = radio::set_radio_transcripts_blocking(state->radio, state->community, inv.args.boolean("enabled"));
    if (!reply) return reply_error(reply.error());
    return Outcome::value(radio::write_radio_transcripts(*reply));
  });
}

void start_radio_thread(std::shared_ptr<AppState> state) {
  spawn_detached([state] {
    radio::RadioThreadEnv thread{
        state->radio,
        // Signed out or no community chosen: this cycle goes without the community.
        [state]() -> std::optional<ApiClient> {
          auto api = api_for_community(state->community);
          if (!api) return std::nullopt;
          return std::move(*api);
        },
        radio::RadioEnv{system_clock(), radio::RadioLinkOptions{}},
    };
    radio::radio_link_thread(std::move(thread));
  });
}

}  // namespace orvex
