#include "api/community_views.h"

#include <fmt/format.h>

#include "api/community.h"
#include "logs/log.h"

namespace orvex {
namespace {

// An unauthorized reply forgets the sign-in before the page hears of it.
CommandError forget_if_unauthorized(CommunityContext& community, Error error) {
  if (error.is_unauthorized()) clear_community_caches(community);
  return to_command_error(std::move(error));
}

}  // namespace

Result<ChecklistChecks> no_checklist_checks(const ApiClient&, const Settings&, const Server*) {
  return ChecklistChecks{};
}

CommandResult<std::string> servers_blocking(CommunityContext& community) {
  auto api = api_for_community(community);
  if (!api) return std::unexpected(std::move(api.error()));
  auto list = cached_server_list(community.server_list, *api, kServersCommandMaxAge);
  if (!list) return std::unexpected(forget_if_unauthorized(community, std::move(list.error())));
  if (list->logs_request.value) request_log_upload(*list->logs_request.value);
  if (community.settings.snapshot().community != list->community) {
    // The list is still shown when the name can't be saved; the error is logged and kept.
    auto saved = community.settings.change([&](Settings& s) { s.community = list->community; });
    if (!saved) (void)to_command_error(std::move(saved.error()));
  }
  return servers_view_json(*list);
}

CommandResult<SessionsResp> sessions_blocking(CommunityContext& community, const CommunityServices& services) {
  auto api = api_for_community(community);
  if (!api) return std::unexpected(std::move(api.error()));
  auto sessions = get_sessions(*api);
  if (!sessions) return std::unexpected(forget_if_unauthorized(community, std::move(sessions.error())));
  Settings settings = community.settings.snapshot();
  std::optional<std::filesystem::path> folder;
  if (settings.prefetch_missions) folder = services.missions->mission_cache_dir(settings);
  services.missions->mark_cached_missions(folder, sessions->sessions);
  if (folder) {
    bool missing = false;
    for (const Session& s : sessions->sessions)
      for (const SessionMission& m : s.missions) missing = missing || m.cached == false;
    if (missing) services.missions->start_prefetch(sessions->sessions);
  }
  return std::move(*sessions);
}

std::string sessions_json(const SessionsResp& sessions) {
  auto text = json::to_json(sessions);
  // Texts, numbers and booleans only: writing cannot fail.
  return text ? std::move(*text) : std::string();
}

CommandResult<GettingStarted> getting_started_blocking(CommunityContext& community, const CommunityServices& services,
                                                       std::optional<int64_t> server_id, bool report) {
  auto api = api_for_community(community);
  if (!api) return std::unexpected(std::move(api.error()));
  std::optional<ChecklistChecks> checks;
  if (report) {
    auto list = cached_server_list(community.server_list, *api, kServerLookupMaxAge);
    if (!list) return std::unexpected(forget_if_unauthorized(community, std::move(list.error())));
    const Server* chosen = nullptr;
    for (const Server& s : list->servers) {
      if (server_id ? s.id == *server_id : !s.mods.empty()) {
        chosen = &s;
        break;
      }
    }
    auto found = services.checklist_checks(*api, community.settings.snapshot(), chosen);
    if (!found) return std::unexpected(forget_if_unauthorized(community, std::move(found.error())));
    checks = *found;
  }
  auto record = fetch_getting_started(*api, checks);
  if (!record) return std::unexpected(forget_if_unauthorized(community, std::move(record.error())));
  return std::move(*record);
}

CommandResult<JoinTarget> resolve_join_link_blocking(CommunityContext& community, const JoinLink& link) {
  auto address = community_address(community);
  if (!address) return std::unexpected(std::move(address.error()));
  if (!join_link_community_matches(link, *address))
    return std::unexpected(command_error(
        CommandErrorKind::error,
        fmt::format("That link is for {}, but this launcher is set up for {}. Change community in Settings to use it.",
                    *link.community, *address)));
  auto api = api_for_community(community);
  if (!api) return std::unexpected(std::move(api.error()));
  auto list = cached_server_list(community.server_list, *api, kServerLookupMaxAge);
  if (!list) return std::unexpected(forget_if_unauthorized(community, std::move(list.error())));
  std::vector<Session> sessions;
  if (link.session) {
    // Today's sessions only help the match: their failure, a 401 included, changes nothing.
    if (auto fetched = get_sessions(*api)) sessions = std::move(fetched->sessions);
  }
  auto server_id = match_join_link_server(link, sessions, list->servers);
  if (!server_id)
    return std::unexpected(command_error(
        CommandErrorKind::error,
        "The server that link joins isn't published to the launcher. Ask an admin to check it on Orvex."));
  return JoinTarget{*server_id, join_session_title(link, sessions)};
}

std::string join_target_json(const JoinTarget& target) {
  auto text = json::to_json(target);
  return text ? std::move(*text) : std::string();
}

}  // namespace orvex
