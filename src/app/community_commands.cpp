// The community client's page commands: their bodies live in src/api; here they get their
// arguments, their place in the table and their replies.

#include "api/community.h"
#include "api/community_views.h"
#include "api/sign_in.h"
#include "app/app_state.h"
#include "app/background_loops.h"
#include "app/game_commands.h"
#include "app/commands.h"
#include "app/opener.h"
#include "app/status.h"

namespace orvex {
namespace {

template <class T>
Outcome reply_json(const Result<T>& written) {
  if (!written) return Outcome::framework_error(written.error().full_text());
  return Outcome::value(*written);
}

}  // namespace

void register_community_commands(CommandTable& t) {
  t.add({"check_url", {{"url", ArgKind::text}}, Runs::task, false}, [](Invocation& inv) {
    auto checked = check_url_blocking(inv.args.text("url"));
    if (!checked) return reply_error(checked.error());
    return reply_json(json::to_json(*checked));
  });
  t.add({"save_url", {{"url", ArgKind::text}}, Runs::task, true}, [](Invocation& inv) {
    if (auto saved = save_url_blocking(inv.state->community, inv.args.text("url")); !saved) return reply_error(saved.error());
    return reply_status(*inv.state);
  });
  t.add({"sign_in", {}, Runs::task, true}, [](Invocation& inv) {
    SignInOptions options;
    options.open_link = [](std::string_view link) { return open_with_desktop(link); };
    options.after_sign_in = [state = inv.state] { tell_steam_account(state->community, launcher_host()); };
    auto player = sign_in(inv.state->community, options);
    if (!player) return reply_error(player.error());
    return reply_json(player_json(*player));
  });
  t.add({"sign_out", {}, Runs::task, true}, [](Invocation& inv) {
    sign_out_blocking(inv.state->community);
    return reply_status(*inv.state);
  });
  t.add({"me", {}, Runs::task, true}, [](Invocation& inv) {
    auto player = me_blocking(inv.state->community);
    if (!player) return reply_error(player.error());
    return reply_json(player_json(*player));
  });
  t.add({"servers", {}, Runs::task, true}, [](Invocation& inv) {
    auto view = servers_blocking(inv.state->community);
    if (!view) return reply_error(view.error());
    return Outcome::value(std::move(*view));
  });
  t.add({"sessions", {}, Runs::task, true}, [](Invocation& inv) {
    auto sessions = sessions_blocking(inv.state->community, inv.state->community_services);
    if (!sessions) return reply_error(sessions.error());
    return Outcome::value(sessions_json(*sessions));
  });
  t.add({"getting_started", {{"serverId", ArgKind::optional_i64}, {"report", ArgKind::boolean}}, Runs::task, true},
        [](Invocation& inv) {
          auto record = getting_started_blocking(inv.state->community, inv.state->community_services,
                                                 inv.args.optional_i64("serverId"), inv.args.boolean("report"));
          if (!record) return reply_error(record.error());
          return Outcome::value(getting_started_json(*record));
        });
  t.add({"resolve_join_link", {{"link", ArgKind::join_link}}, Runs::task, true}, [](Invocation& inv) {
    auto target = resolve_join_link_blocking(inv.state->community, inv.args.join_link("link"));
    if (!target) return reply_error(target.error());
    return Outcome::value(join_target_json(*target));
  });
  t.add({"cancel_sign_in", {}, Runs::window, true}, [](Invocation& inv) {
    cancel_sign_in(inv.state->community);
    return Outcome::null();
  });
}

}  // namespace orvex
