#pragma once
// One sync run over the mods of a server: the quick check, the manifest prefetch, the
// checking of each mod folder, and one download stage for all of them on a pool of workers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "api/api_client.h"
#include "api/manifest_budget.h"
#include "api/servers.h"
#include "base/error.h"
#include "sync/download.h"
#include "sync/hash_threads.h"
#include "sync/records.h"
#include "sync/sync_control.h"

namespace orvex {

struct EngineOptions {
  // How often the coordinator looks at pause, cancel and the rate.
  std::chrono::milliseconds check_interval{150};
  // How long a tuning window runs before its rate is taken.
  std::chrono::milliseconds tuning_window{3000};
  std::chrono::milliseconds idle_poll{100};
  DownloadOptions download;
  // Where the manifests take their room; the process's shared budget when none is given.
  ManifestBudget* manifest_budget = nullptr;
  // How many files the checks hash at once; none: as the disks the mods lie on allow, told by
  // `disk_records`.
  std::optional<unsigned> hash_threads;
  DiskRecords disk_records;
};

inline constexpr unsigned kDownloadWorkers = 10;
inline constexpr unsigned kManifestFetchers = 6;

// Settles every given mod; an error only when the run as a whole stops (cancelled,
// unauthorized, or a failure no single mod owns).
Status sync_mods(const ApiClient& api, const std::vector<ServerMod>& mods, const SyncFolders& folders, bool verify,
                 StreamsChoice streams, const SyncControl& control, ProgressContext& progress,
                 const EngineOptions& options = {});

// The whole run around the engine: the first and the last "sync-progress", the final phase.
// Gives the final record, or the unauthorized error.
Result<SyncProgress> run_sync(const ApiClient& api, int64_t server_id, const std::vector<ServerMod>& mods,
                              const SyncFolders& folders, bool verify, StreamsChoice streams,
                              const SyncControl& control, ProgressEmitter emitter, const EngineOptions& options = {});

}  // namespace orvex
