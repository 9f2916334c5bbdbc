#pragma once
// Measures the community's panel with real mod files read into memory only, climbing the
// stream count as a sync does, and keeps the best count for the community's next syncs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/community_context.h"
#include "base/error.h"
#include "base/ui_host.h"
#include "logs/command_error.h"
#include "settings/settings_store.h"
#include "sync/sync_control.h"

namespace orvex {

struct SpeedTestFile {
  int64_t mod_id = 0;
  std::string path;
  uint64_t size = 0;
};

struct SpeedSample {
  unsigned streams = 0;
  double rate = 0;  // bytes per second
};

struct SpeedTestOptions {
  uint64_t smallest_file = 8 * 1024 * 1024;
  std::chrono::milliseconds window{3000};
  std::chrono::milliseconds check_interval{20};
};

inline constexpr size_t kSpeedTestManifests = 10;
inline constexpr size_t kSpeedTestFiles = 8;
inline constexpr size_t kSpeedTestWindows = 8;

// The largest files of the largest downloadable mods, at least `smallest` bytes each; `cancel`
// ends the wait for the server list or a file list with the cancelled error.
Result<std::vector<SpeedTestFile>> pick_speed_test_files(const ApiClient& api, uint64_t smallest,
                                                         const std::atomic<bool>& cancel);

// One window on `streams` threads; bytes per second over the whole window.
Result<double> measure_download_rate(const ApiClient& api, const std::vector<SpeedTestFile>& files, unsigned streams,
                                     const SpeedTestOptions& options, const std::atomic<bool>& cancel);

std::string write_speed_sample(const SpeedSample& sample);

struct SpeedTestContext {
  std::shared_ptr<SyncSlots> slots;
  CommunityContext& community;
  SettingsStore& settings;
  UiHost* ui = nullptr;  // receives "speedtest-progress"
  SpeedTestOptions options;
};

// The whole test; the reply's JSON text, or why it failed. The running slot is empty again
// on every way out.
CommandResult<std::string> speed_test_blocking(SpeedTestContext& ctx);

// Asks the running test to stop; nothing without one.
void cancel_speed_test(SyncSlots& slots);

}  // namespace orvex
