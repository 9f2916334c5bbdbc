#include "app/mission_cache_service.h"

#include "api/community.h"
#include "missioncache/prefetch.h"

namespace orvex {

void add_mission_cache(const std::shared_ptr<AppState>& state, const Host& host) {
  CommunityContext* community = &state->community;
  missions::PrefetchContext context{state->settings, state->prefetching, host,
                                    [community] { return api_for_community(*community); }, state->app};
  state->community_services.missions =
      std::make_shared<missions::MissionCache>(std::move(context), std::weak_ptr<const void>(state));
}

}  // namespace orvex
