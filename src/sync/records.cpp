#include "sync/records.h"

#include <limits>

#include "base/json.h"
#include "sync/mod_plan.h"

namespace orvex {

std::string_view phase_text(SyncPhase phase) {
  switch (phase) {
    case SyncPhase::checking: return "checking";
    case SyncPhase::downloading: return "downloading";
    case SyncPhase::done: return "done";
    case SyncPhase::cancelled: return "cancelled";
    case SyncPhase::failed: return "failed";
  }
  return "failed";
}

std::string_view phase_text(ModPhase phase) {
  switch (phase) {
    case ModPhase::waiting: return "waiting";
    case ModPhase::checking: return "checking";
    case ModPhase::queued: return "queued";
    case ModPhase::downloading: return "downloading";
    case ModPhase::done: return "done";
    case ModPhase::failed: return "failed";
  }
  return "failed";
}

namespace json {

// Sent as their texts.
static Status write(Writer& w, SyncPhase phase) { return write(w, phase_text(phase)); }
static Status write(Writer& w, ModPhase phase) { return write(w, phase_text(phase)); }

template <>
struct Record<ModProgress> {
  static constexpr std::string_view name = "struct ModProgress";
  static constexpr auto fields = std::make_tuple(
      field("id", &ModProgress::id), field("name", &ModProgress::name), field("folder", &ModProgress::folder),
      field("phase", &ModProgress::phase), field("files_total", &ModProgress::files_total),
      field("files_done", &ModProgress::files_done), field("bytes_total", &ModProgress::bytes_total),
      field("bytes_done", &ModProgress::bytes_done), field("removed", &ModProgress::removed),
      field("linked", &ModProgress::linked), field("error", &ModProgress::error));
};

template <>
struct Record<SyncProgress> {
  static constexpr std::string_view name = "struct SyncProgress";
  static constexpr auto fields = std::make_tuple(
      field("server_id", &SyncProgress::server_id), field("phase", &SyncProgress::phase),
      field("paused", &SyncProgress::paused), field("verify", &SyncProgress::verify), field("mods", &SyncProgress::mods),
      field("bytes_total", &SyncProgress::bytes_total), field("bytes_done", &SyncProgress::bytes_done),
      field("current_file", &SyncProgress::current_file), field("current_files", &SyncProgress::current_files),
      field("streams", &SyncProgress::streams), field("streams_learned", &SyncProgress::streams_learned),
      field("error", &SyncProgress::error));
};

}  // namespace json

Result<std::string> write_sync_progress(const SyncProgress& p) { return json::to_json(p); }

void emit_sync_progress(UiHost& host, const SyncProgress& progress) {
  auto text = write_sync_progress(progress);
  if (text) host.emit("sync-progress", *text);
}

void fail_mod(std::vector<ModProgress>& mods, size_t index, ModPlan& plan, Error error) {
  plan.failed = true;
  mods[index].phase = ModPhase::failed;
  mods[index].error = error.full_text();
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

uint64_t saturating_apply(uint64_t value, int64_t delta) {
  if (delta >= 0) return saturating_add(value, static_cast<uint64_t>(delta));
  uint64_t down = delta == std::numeric_limits<int64_t>::min() ? uint64_t{1} << 63 : static_cast<uint64_t>(-delta);
  return down >= value ? 0 : value - down;
}

ProgressContext::ProgressContext(SyncProgress record, const std::atomic<bool>& pause, ProgressEmitter emitter,
                                 Clock& clock)
    : record_(std::move(record)), pause_(pause), emitter_(std::move(emitter)), clock_(clock) {}

void ProgressContext::refresh() {
  record_.paused = pause_.load(std::memory_order_relaxed);
  uint64_t total = 0, done = 0;
  for (const auto& m : record_.mods) {
    total = saturating_add(total, m.bytes_total);
    done = saturating_add(done, m.bytes_done);
  }
  record_.bytes_total = total;
  record_.bytes_done = done;
}

void ProgressContext::emit() {
  refresh();
  if (emitter_) emitter_(record_);
  last_emit_ = clock_.monotonic_now();
}

bool ProgressContext::emit_throttled() {
  if (clock_.monotonic_now() - last_emit_ < kProgressInterval) return false;
  emit();
  return true;
}

}  // namespace orvex
