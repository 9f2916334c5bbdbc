#pragma once
// The control records of a running sync and a running speed test, and the slots that hold
// them while they run: at most one of each runs at a time.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "state/locked.h"

namespace orvex {

// Written by the commands, read by the sync.
struct SyncControl {
  std::atomic<bool> cancel{false};
  std::atomic<bool> pause{false};
};

struct SpeedTestControl {
  std::atomic<bool> cancel{false};
};

// Empty while nothing runs.
template <class Control>
using RunningCell = Locked<std::shared_ptr<Control>>;

struct SyncSlots {
  RunningCell<SyncControl> running_sync;
  RunningCell<SpeedTestControl> running_speed_test;
};

// Holds a filled running cell and empties it when it goes, on every way out, so "already
// running" never outlives the run. Moves into the thread that does the work, and keeps the
// cell (and whatever owns it) alive as long as it lives.
template <class Control>
class RunningSlot {
 public:
  RunningSlot(std::shared_ptr<RunningCell<Control>> cell, std::shared_ptr<Control> control)
      : cell_(std::move(cell)), control_(std::move(control)) {}
  RunningSlot(RunningSlot&& other) noexcept
      : cell_(std::move(other.cell_)), control_(std::move(other.control_)) {}
  RunningSlot& operator=(RunningSlot&&) = delete;
  RunningSlot(const RunningSlot&) = delete;
  ~RunningSlot() { release(); }

  const std::shared_ptr<Control>& control() const { return control_; }
  // Empties the cell now, when it still holds this run's control.
  void release() {
    if (!cell_) return;
    cell_->with([&](std::shared_ptr<Control>& held) {
      if (held == control_) held.reset();
    });
    cell_.reset();
  }

 private:
  std::shared_ptr<RunningCell<Control>> cell_;
  std::shared_ptr<Control> control_;
};

// Fills the empty cell with a new control (flags false); none when a run holds it already.
template <class Control>
std::optional<RunningSlot<Control>> claim_running_slot(std::shared_ptr<RunningCell<Control>> cell) {
  auto control = std::make_shared<Control>();
  bool claimed = cell->with([&](std::shared_ptr<Control>& held) {
    if (held) return false;
    held = control;
    return true;
  });
  if (!claimed) return std::nullopt;
  return RunningSlot<Control>(std::move(cell), std::move(control));
}

std::optional<RunningSlot<SyncControl>> claim_running_sync(std::shared_ptr<SyncSlots> slots);
std::optional<RunningSlot<SpeedTestControl>> claim_running_speed_test(std::shared_ptr<SyncSlots> slots);

// Whether a sync runs now.
bool sync_running(const SyncSlots& slots);

}  // namespace orvex
