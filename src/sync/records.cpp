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

namespace {

Status write_mod(json::Writer& w, const ModProgress& m) {
  w.begin_object();
  w.key("id");
  w.integer(m.id);
  w.key("name");
  w.string(m.name);
  w.key("folder");
  w.string(m.folder);
  w.key("phase");
  w.string(phase_text(m.phase));
  w.key("files_total");
  w.unsigned_integer(m.files_total);
  w.key("files_done");
  w.unsigned_integer(m.files_done);
  w.key("bytes_total");
  w.unsigned_integer(m.bytes_total);
  w.key("bytes_done");
  w.unsigned_integer(m.bytes_done);
  w.key("removed");
  w.unsigned_integer(m.removed);
  w.key("linked");
  if (auto r = json::write(w, m.linked); !r) return r;
  w.key("error");
  json::write(w, m.error);
  w.end_object();
  return {};
}

}  // namespace

Result<std::string> write_sync_progress(const SyncProgress& p) {
  json::Writer w;
  w.begin_object();
  w.key("server_id");
  w.integer(p.server_id);
  w.key("phase");
  w.string(phase_text(p.phase));
  w.key("paused");
  w.boolean(p.paused);
  w.key("verify");
  w.boolean(p.verify);
  w.key("mods");
  w.begin_array();
  for (const auto& m : p.mods)
    if (auto r = write_mod(w, m); !r) return fail(std::move(r.error()));
  w.end_array();
  w.key("bytes_total");
  w.unsigned_integer(p.bytes_total);
  w.key("bytes_done");
  w.unsigned_integer(p.bytes_done);
  w.key("current_file");
  json::write(w, p.current_file);
  w.key("current_files");
  json::write(w, p.current_files);
  w.key("streams");
  w.unsigned_integer(p.streams);
  w.key("streams_learned");
  json::write(w, p.streams_learned);
  w.key("error");
  json::write(w, p.error);
  w.end_object();
  return w.take();
}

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
