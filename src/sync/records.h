#pragma once
// What a sync run shares with the page: the phases, the progress records and their JSON,
// the throttled progress emission, and the failure of one mod.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/ui_host.h"

namespace orvex {

struct ModPlan;

// Where the number of parallel downloads of a run starts.
struct StreamsChoice {
  enum class Kind { fixed, learned, automatic };
  Kind kind = Kind::automatic;
  uint8_t value = 1;
};

struct SyncFolders {
  std::filesystem::path mods_dir;
  // The player's linked folders in their order, then the Workshop content folders.
  std::vector<std::filesystem::path> linked;
  bool remove_unknown_files = false;
};

enum class SyncPhase { checking, downloading, done, cancelled, failed };
enum class ModPhase { waiting, checking, queued, downloading, done, failed };

std::string_view phase_text(SyncPhase phase);
std::string_view phase_text(ModPhase phase);

struct ModProgress {
  int64_t id = 0;
  std::string name;
  std::string folder;
  ModPhase phase = ModPhase::waiting;
  uint64_t files_total = 0;
  uint64_t files_done = 0;
  uint64_t bytes_total = 0;
  uint64_t bytes_done = 0;
  uint64_t removed = 0;
  std::optional<std::filesystem::path> linked;
  std::optional<std::string> error;
};

struct SyncProgress {
  int64_t server_id = 0;
  SyncPhase phase = SyncPhase::checking;
  bool paused = false;
  bool verify = false;
  std::vector<ModProgress> mods;
  uint64_t bytes_total = 0;
  uint64_t bytes_done = 0;
  std::optional<std::string> current_file;
  std::vector<std::string> current_files;
  uint64_t streams = 1;
  std::optional<uint64_t> streams_learned;
  std::optional<std::string> error;
};

// Compact JSON in the key order above; fails when a linked path is not valid UTF-8.
Result<std::string> write_sync_progress(const SyncProgress& progress);

// Sends "sync-progress"; a record that cannot be written is dropped.
void emit_sync_progress(UiHost& host, const SyncProgress& progress);

// Marks the mod failed with the error's whole chain, replacing an earlier text.
void fail_mod(std::vector<ModProgress>& mods, size_t index, ModPlan& plan, Error error);

// Adds with saturation at the largest value.
uint64_t saturating_add(uint64_t a, uint64_t b);
// Applies a signed delta, saturating at 0 and at the largest value.
uint64_t saturating_apply(uint64_t value, int64_t delta);

using ProgressEmitter = std::function<void(const SyncProgress&)>;

inline constexpr std::chrono::milliseconds kProgressInterval{150};

// The run's record with the emitter and the time of the last emission. Used from the
// engine's thread only.
class ProgressContext {
 public:
  ProgressContext(SyncProgress record, const std::atomic<bool>& pause, ProgressEmitter emitter,
                  Clock& clock = system_clock());

  SyncProgress& record() { return record_; }
  const std::atomic<bool>& pause_flag() const { return pause_; }

  // Refreshes `paused` and the byte sums from the mods.
  void refresh();
  // Refreshes and sends now, whatever time passed.
  void emit();
  // Sends when at least 150 ms passed since the last emission; true when it sent.
  bool emit_throttled();

 private:
  SyncProgress record_;
  const std::atomic<bool>& pause_;
  ProgressEmitter emitter_;
  Clock& clock_;
  Clock::Monotonic last_emit_{};
};

}  // namespace orvex
