#pragma once
// The launcher's one shared record: the contexts of the subsystems, side by side. Set-up builds
// it once; every command and thread holds a handle (std::shared_ptr). A subsystem is handed its
// own context, never this record. Each member has its own lock and no code holds two at once.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "api/community_context.h"
#include "api/community_views.h"
#include "base/ui_host.h"
#include "settings/settings_store.h"
#include "state/join_link_record.h"
#include "state/locked.h"
#include "sync/sync_control.h"
#include "teamspeak/radio_transcripts.h"

namespace orvex {

struct EdenBridge;

struct AppState {
  // The window and the page; null only in tests that need neither.
  UiHost* app = nullptr;
  SettingsStore settings;
  CommunityContext community{settings};
  // What the community's commands use of game integration and mod synchronisation.
  CommunityServices community_services;
  std::shared_ptr<SyncSlots> sync = std::make_shared<SyncSlots>();
  Locked<std::optional<JoinLink>> pending_join_link;
  // Absent when the bridge's port could not be opened.
  std::shared_ptr<EdenBridge> eden_bridge;
  std::atomic<bool> prefetching{false};
  // The radio state the page shows; written by the radio thread and the consent command.
  radio::RadioContext radio{settings, app};

  AppState(UiHost* app_, std::filesystem::path settings_path, Settings settings_)
      : app(app_), settings(std::move(settings_path), std::move(settings_)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
};

}  // namespace orvex
