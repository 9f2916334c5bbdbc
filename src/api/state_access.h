#pragma once
// The chosen community and its forgetting, as the community client needs them from the
// application state.

#include <string>

#include "api/community.h"

namespace orvex::api_detail {

// The saved community address, or kind "setup" "choose your community first".
CommandResult<std::string> chosen_community(AppState& state);
// Forgets the chosen community's sign-in and everything cached from it.
void forget_community(AppState& state);

}  // namespace orvex::api_detail
