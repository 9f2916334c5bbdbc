#pragma once
// The bodies of the commands that show the signed-in player's world: the servers, today's
// sessions, the server a join link means and the Getting started checklist. They get the
// community client's own state and what they need of the launcher around them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "api/getting_started.h"
#include "api/join_target.h"
#include "api/server_cache.h"
#include "api/servers.h"
#include "api/sessions.h"
#include "logs/command_error.h"
#include "settings/settings.h"

namespace orvex {

template <class T = void>
using CommunityResult = std::expected<T, CommandError>;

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

// The community client's own state.
struct CommunityContext {
  ServerListCache server_list;
};

// What the commands need of the launcher around them.
struct CommunityHost {
  std::function<CommunityResult<ApiClient>()> api_for_community;
  // The chosen address as saved, or kind "setup" "choose your community first".
  std::function<CommunityResult<std::string>()> community_address;
  // Forgets the sign-in and every community cache (after an unauthorized reply).
  std::function<void()> clear_community_caches;
  std::function<Settings()> settings_snapshot;
  // Sets the setting `community` and saves the settings, under the settings lock.
  std::function<Status(const std::string& name)> save_community_name;
  std::function<void(std::string_view text)> request_log_upload;
  std::shared_ptr<MissionCacheService> missions = std::make_shared<NoMissionCache>();
  ChecklistCheck checklist_checks = no_checklist_checks;
};

// `servers`: the page's copy of the list (ServersView JSON).
CommunityResult<std::string> servers_blocking(CommunityContext& context, const CommunityHost& host);

// `sessions`: today's sessions with the mission cache marks.
CommunityResult<SessionsResp> sessions_blocking(const CommunityHost& host);
std::string sessions_json(const SessionsResp& sessions);

// `getting_started`: asks, or checks locally and reports. The reply is getting_started_json.
CommunityResult<GettingStarted> getting_started_blocking(CommunityContext& context, const CommunityHost& host,
                                                         std::optional<int64_t> server_id, bool report);

// `resolve_join_link` with the link's three values.
CommunityResult<JoinTarget> resolve_join_link_blocking(CommunityContext& context, const CommunityHost& host,
                                                       const std::optional<std::string>& session,
                                                       const std::optional<std::string>& server,
                                                       const std::optional<std::string>& community);
std::string join_target_json(const JoinTarget& target);

}  // namespace orvex
