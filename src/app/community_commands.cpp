// The community client's page commands: their bodies live in src/api; here they get their
// arguments, their place in the table and their replies.

#include "api/community.h"
#include "api/sign_in.h"
#include "app/app_state.h"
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
  t.add({"cancel_sign_in", {}, Runs::window, true}, [](Invocation& inv) {
    cancel_sign_in(inv.state->community);
    return Outcome::null();
  });
}

}  // namespace orvex
