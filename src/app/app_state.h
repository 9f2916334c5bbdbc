#pragma once
// The launcher's one shared record. Set-up builds it once; every command and thread holds a
// handle (std::shared_ptr). Each member has its own lock and no code holds two at once.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/join_link.h"
#include "app/locked.h"
#include "auth/pending_sign_in.h"
#include "base/ui_host.h"
#include "logs/command_error.h"
#include "settings/settings.h"

namespace orvex {

namespace net {
class HttpClient;
}
// The last server list of one community; defined by the community client.
struct ServerListCache;
class EdenBridge;

// The control record of one running sync; written by the commands, read by the sync.
struct SyncControl {
  std::atomic<bool> cancel{false};
  std::atomic<bool> pause{false};
};

// The control record of one running speed test.
struct SpeedTestControl {
  std::atomic<bool> cancel{false};
};

struct TokenCacheEntry {
  std::string address;
  std::string token;
};

struct AppState {
  // The window and the page; null only in tests that need neither.
  UiHost* app = nullptr;
  std::filesystem::path settings_path;
  Locked<Settings> settings;
  SetOnce<std::shared_ptr<net::HttpClient>> http_client;
  Locked<std::optional<TokenCacheEntry>> token_cache;
  Locked<std::shared_ptr<ServerListCache>> server_list_cache;
  PendingSignIn pending_sign_in;
  Locked<std::shared_ptr<SyncControl>> running_sync;
  Locked<std::shared_ptr<SpeedTestControl>> running_speed_test;
  Locked<std::optional<JoinLink>> pending_join_link;
  // Absent when the bridge's port could not be opened.
  std::shared_ptr<EdenBridge> eden_bridge;
  std::atomic<bool> prefetching{false};

  // Deletes the stored sign-in of a community address (ignoring its own failures); empty means
  // the process's stored sign-in. Tests put their own here.
  std::function<void(std::string_view address)> delete_sign_in;

  AppState(UiHost* app_, std::filesystem::path settings_path_, Settings settings_)
      : app(app_), settings_path(std::move(settings_path_)), settings(std::move(settings_)) {}
};

// A copy of the settings taken under the settings lock.
Settings settings_snapshot(const AppState& state);

// The chosen community's address exactly as saved, or kind "setup" "choose your community
// first" (logged at WARN).
std::expected<std::string, CommandError> community_address(const AppState& state);

// Forgets the chosen community's sign-in and everything cached from it: the stored sign-in,
// the token cache, the server list, the stored player (saved). Never fails towards the caller;
// a failed save is logged at ERROR.
void clear_community_caches(AppState& state);

// Holds a filled running slot (sync or speed test) and empties it when it goes, on every way
// out, so "already running" never outlives the run. Moves into the thread that does the work,
// and keeps the state alive as long as it lives.
template <class Control>
class RunningSlot {
 public:
  using Slot = Locked<std::shared_ptr<Control>> AppState::*;

  RunningSlot(std::shared_ptr<AppState> state, Slot slot, std::shared_ptr<Control> control)
      : state_(std::move(state)), slot_(slot), control_(std::move(control)) {}
  RunningSlot(RunningSlot&& other) noexcept
      : state_(std::move(other.state_)), slot_(other.slot_), control_(std::move(other.control_)) {}
  RunningSlot& operator=(RunningSlot&&) = delete;
  RunningSlot(const RunningSlot&) = delete;
  ~RunningSlot() { release(); }

  const std::shared_ptr<Control>& control() const { return control_; }
  // Empties the slot now, when it still holds this run's control.
  void release() {
    if (!state_) return;
    ((*state_).*slot_).with([&](std::shared_ptr<Control>& held) {
      if (held == control_) held.reset();
    });
    state_.reset();
  }

 private:
  std::shared_ptr<AppState> state_;
  Slot slot_;
  std::shared_ptr<Control> control_;
};

// Fills the empty slot with a new control (flags false); none when a run holds it already.
template <class Control>
std::optional<RunningSlot<Control>> claim_running_slot(std::shared_ptr<AppState> state,
                                                      typename RunningSlot<Control>::Slot slot) {
  auto control = std::make_shared<Control>();
  bool claimed = ((*state).*slot).with([&](std::shared_ptr<Control>& held) {
    if (held) return false;
    held = control;
    return true;
  });
  if (!claimed) return std::nullopt;
  return RunningSlot<Control>(std::move(state), slot, std::move(control));
}

inline std::optional<RunningSlot<SyncControl>> claim_running_sync(std::shared_ptr<AppState> state) {
  return claim_running_slot<SyncControl>(std::move(state), &AppState::running_sync);
}
inline std::optional<RunningSlot<SpeedTestControl>> claim_running_speed_test(std::shared_ptr<AppState> state) {
  return claim_running_slot<SpeedTestControl>(std::move(state), &AppState::running_speed_test);
}

}  // namespace orvex
