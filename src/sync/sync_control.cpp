#include "sync/sync_control.h"

namespace orvex {

std::optional<RunningSlot<SyncControl>> claim_running_sync(std::shared_ptr<SyncSlots> slots) {
  // The cell shares ownership with its record, so the record lives as long as the run.
  std::shared_ptr<RunningCell<SyncControl>> cell(slots, &slots->running_sync);
  return claim_running_slot<SyncControl>(std::move(cell));
}

std::optional<RunningSlot<SpeedTestControl>> claim_running_speed_test(std::shared_ptr<SyncSlots> slots) {
  std::shared_ptr<RunningCell<SpeedTestControl>> cell(slots, &slots->running_speed_test);
  return claim_running_slot<SpeedTestControl>(std::move(cell));
}

bool sync_running(const SyncSlots& slots) {
  return slots.running_sync.with([](const std::shared_ptr<SyncControl>& sync) { return sync != nullptr; });
}

}  // namespace orvex
