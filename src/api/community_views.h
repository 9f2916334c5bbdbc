#pragma once
// The bodies of the commands that show the signed-in player's world: the servers, today's
// sessions, the server a join link means and the Getting started checklist.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "api/community_context.h"
#include "api/getting_started.h"
#include "api/join_target.h"
#include "api/server_cache.h"
#include "api/servers.h"
#include "api/sessions.h"
#include "logs/command_error.h"
#include "settings/settings.h"
#include "state/join_link_record.h"

namespace orvex {

// The game side of today's sessions. The stand-in knows no mission folder.
class MissionCacheService {
 public:
  virtual ~MissionCacheService() = default;
  // Arma's mission cache folder, or none.
  virtual std::optional<std::filesystem::path> mission_cache_dir(const Settings& settings) = 0;
  // Sets every mission's `cached`: null first, then true or false where it can be looked at.
  virtual void mark_cached_missions(const std::optional<std::filesystem::path>& folder,
                                    std::vector<Session>& sessions) = 0;
  // Starts the background prefetch with its own copy of the marked sessions; does not wait.
  virtual void start_prefetch(std::vector<Session> sessions) = 0;
  // Runs one prefetch pass on the caller's thread, for callers that are a background thread
  // already; a service without passes of its own hands them on.
  virtual void prefetch_now(std::vector<Session> sessions) { start_prefetch(std::move(sessions)); }
};

class NoMissionCache final : public MissionCacheService {
 public:
  std::optional<std::filesystem::path> mission_cache_dir(const Settings&) override { return std::nullopt; }
  void mark_cached_missions(const std::optional<std::filesystem::path>&, std::vector<Session>& sessions) override {
    clear_cached_marks(sessions);
  }
  void start_prefetch(std::vector<Session>) override {}
};

// The four local facts of the Getting started report for the chosen server or none.
using ChecklistCheck =
    std::function<Result<ChecklistChecks>(const ApiClient&, const Settings&, const Server* server)>;
// The stand-in until the checks exist: every fact false.
Result<ChecklistChecks> no_checklist_checks(const ApiClient&, const Settings&, const Server*);

// What the commands use of game integration and mod synchronisation; the stand-ins do the
// least (no mission folder known, every check false) until those are there.
struct CommunityServices {
  std::shared_ptr<MissionCacheService> missions = std::make_shared<NoMissionCache>();
  ChecklistCheck checklist_checks = no_checklist_checks;
};

// `servers`: the page's copy of the list (ServersView JSON).
CommandResult<std::string> servers_blocking(CommunityContext& community);

// `sessions`: today's sessions with the mission cache marks.
CommandResult<SessionsResp> sessions_blocking(CommunityContext& community, const CommunityServices& services);
std::string sessions_json(const SessionsResp& sessions);

// `getting_started`: asks, or checks locally and reports. The reply is getting_started_json.
CommandResult<GettingStarted> getting_started_blocking(CommunityContext& community, const CommunityServices& services,
                                                       std::optional<int64_t> server_id, bool report);

// `resolve_join_link`.
CommandResult<JoinTarget> resolve_join_link_blocking(CommunityContext& community, const JoinLink& link);
std::string join_target_json(const JoinTarget& target);

}  // namespace orvex
