#pragma once
// Gives the community commands and the sessions check the real mission cache.

#include <memory>

#include "app/app_state.h"
#include "base/host.h"

namespace orvex {

// Passes hold the state while they run; once it is gone none starts.
void add_mission_cache(const std::shared_ptr<AppState>& state, const Host& host);

}  // namespace orvex
