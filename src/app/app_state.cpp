#include "app/app_state.h"

namespace orvex {

Settings settings_snapshot(const AppState& state) { return state.settings.copy(); }

}  // namespace orvex
