#include "sync/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "api/manifest.h"
#include "sync/finish.h"
#include "sync/hash_pool.h"
#include "sync/hash_threads.h"
#include "sync/linked.h"
#include "sync/local_cache.h"
#include "sync/mod_plan.h"
#include "sync/paths.h"
#include "sync/stream_tuner.h"

namespace orvex {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

struct PlanSlot {
  Manifest manifest;
  ModPlan plan;
};

// One file to fetch, pointing into its mod's plan, which stays in place until the workers are
// done: a queue of a million of them is a few allocations, let go at once when a run is cancelled.
struct DownloadJob {
  const PlanSlot* slot = nullptr;
  size_t file = 0;  // in the manifest's files
  size_t mod_index = 0;
  int64_t mod_id = 0;

  const ManifestFile& manifest_file() const { return slot->manifest.files[file]; }
  std::string label() const { return fmt::format("{}/{}", slot->manifest.folder, manifest_file().path); }
};

struct Started {
  std::string label;
  size_t mod_index;
};
struct Progress {
  size_t mod_index;
  int64_t delta;
  bool first;
};
struct Finished {
  DownloadJob job;
  std::string label;
  int64_t counted;
  std::optional<Error> error;
  CachedFile placed;  // set on success
};
using WorkerMessage = std::variant<Started, Progress, Finished>;

// Many senders, one receiver; the receiver learns when the last sender is gone.
class Channel {
 public:
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    cv_.notify_all();
  }
  void send(WorkerMessage m) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(m));
    }
    cv_.notify_all();
  }
  enum class Got { message, timeout, closed };
  Got receive(Steady::time_point until, WorkerMessage& out) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, until, [&] { return !queue_.empty() || senders_ == 0; });
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      return Got::message;
    }
    return senders_ == 0 ? Got::closed : Got::timeout;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<WorkerMessage> queue_;
  int senders_ = 0;
};

// First in, first out: the jobs before `next` are taken.
struct JobQueue {
  std::mutex mutex;
  std::vector<DownloadJob> jobs;
  size_t next = 0;

  bool empty() const { return next == jobs.size(); }
};

unsigned clamp_streams(unsigned v) { return v == 0 ? 1 : std::min(v, 10u); }

void sync_download_worker(Channel& channel, const WorkerFlags& flags, JobQueue& queue,
                          const std::atomic<unsigned>& stream_count, std::atomic<unsigned>& active,
                          const ApiClient& api, unsigned index, const EngineOptions& options) {
  for (;;) {
    if (flags.stop) break;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.empty()) break;
    }
    if (flags.pause || index >= stream_count) {
      std::this_thread::sleep_for(options.idle_poll);
      continue;
    }
    DownloadJob job;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.empty()) break;
      job = queue.jobs[queue.next++];
      ++active;
    }
    std::string label = job.label();
    channel.send(Started{label, job.mod_index});
    int64_t counted = 0;
    bool first = true;
    auto count_download_bytes = [&](int64_t delta) {
      counted += delta;
      channel.send(Progress{job.mod_index, delta, first});
      first = false;
    };
    auto outcome = download_mod_file(api, job.mod_id, job.manifest_file(), job.slot->plan.folder, flags,
                                     count_download_bytes, options.download);
    --active;
    std::optional<Error> error;
    CachedFile placed;
    if (outcome) placed = std::move(*outcome);
    else error = std::move(outcome.error());
    channel.send(Finished{job, std::move(label), counted, std::move(error), std::move(placed)});
  }
  channel.drop_sender();
}

bool is_fatal(const Error& e) { return e.is_cancelled() || e.is_unauthorized(); }

// What the check of one mod found, kept until its turn in the server's order.
struct CheckOutcome {
  // Of the file list, the linked folders or the mod folder's name; the first on the way.
  std::optional<Error> error;
  std::optional<fs::path> linked;  // a linked copy serves the mod
  fs::path own;                    // the mod folder in the mods folder
  Manifest manifest;
  std::optional<Result<ModPlan>> plan;
};

// A mod's check from its file list to its plan, without the checks of the mods before it: the
// engine holds the plan against theirs when its turn comes. Of the mods folder it writes only
// the caches of the linked folders it looks at (under ".orvex-linked"); the mod's own folder
// waits for its turn.
CheckOutcome check_mod(const ApiClient& api, int64_t id, std::optional<Result<Manifest>> prefetched,
                       const SyncFolders& folders, CheckMode mode, const SyncControl& control, ManifestBudget& budget,
                       HashRoute route) {
  CheckOutcome out;
  Result<Manifest> manifest =
      prefetched ? std::move(*prefetched) : get_mod_manifest(api, id, budget, control.cancel);
  if (!manifest) {
    out.error = std::move(manifest.error());
    return out;
  }
  auto linked = find_linked_copy(folders, *manifest, mode, control.cancel, {}, route);
  if (!linked || *linked) {
    if (linked) out.linked = std::move(**linked);
    else out.error = std::move(linked.error());
    return out;
  }
  auto own = join_server_path(folders.mods_dir, manifest->folder);
  if (!own) {
    out.error = std::move(own.error());
    return out;
  }
  out.own = std::move(*own);
  out.plan = plan_mod_folder(folders.mods_dir, *manifest, mode, folders.remove_unknown_files, control.cancel, {}, route);
  out.manifest = std::move(*manifest);
  return out;
}

// The checks of the mods, each on a thread of its own, a few ahead of the one whose turn it
// is, all hashing through one pool; the engine takes their outcomes in the server's order.
class CheckAhead {
 public:
  CheckAhead(unsigned hash_threads, const SyncControl& control, std::chrono::milliseconds poll, size_t mods)
      : pool_(hash_threads > 1 ? hash_threads : 0, HashWatch{&control.cancel, &control.pause, nullptr, poll}),
        ahead_(std::max(hash_threads, 1u)),
        outcomes_(mods) {}
  CheckAhead(const CheckAhead&) = delete;
  CheckAhead& operator=(const CheckAhead&) = delete;
  // A run that ends early doesn't wait for the digests of checks it no longer needs.
  ~CheckAhead() {
    pool_.drop_all();
    tasks_.clear();
  }

  HashPool& pool() { return pool_; }
  // How many checks may run at once.
  size_t ahead() const { return ahead_; }
  size_t running() const { return tasks_.size(); }

  void start(size_t i, std::move_only_function<CheckOutcome(HashRoute)> check) {
    tasks_.emplace(i, std::jthread([this, i, check = std::move(check)]() mutable {
      CheckOutcome outcome = check(HashRoute{&pool_, i});
      {
        std::lock_guard lock(mutex_);
        outcomes_[i] = std::move(outcome);
      }
      done_.notify_all();
    }));
  }

  // Mod i's outcome once its check has ended; none after `wait` without it.
  std::optional<CheckOutcome> take(size_t i, std::chrono::milliseconds wait) {
    std::optional<CheckOutcome> out;
    {
      std::unique_lock lock(mutex_);
      if (!done_.wait_for(lock, wait, [&] { return outcomes_[i].has_value(); })) return out;
      out = std::move(outcomes_[i]);
      outcomes_[i].reset();
    }
    tasks_.erase(i);
    return out;
  }

 private:
  HashPool pool_;
  size_t ahead_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::optional<CheckOutcome>> outcomes_;
  std::map<size_t, std::jthread> tasks_;  // last: they use the members above
};

}  // namespace

Status sync_mods(const ApiClient& api, const std::vector<ServerMod>& mods, const SyncFolders& folders, bool verify,
                 StreamsChoice streams, const SyncControl& control, ProgressContext& progress,
                 const EngineOptions& options) {
  SyncProgress& record = progress.record();

  // Stage 1: preparation.
  std::error_code ec;
  fs::create_directories(folders.mods_dir, ec);
  if (ec || !fs::is_directory(folders.mods_dir)) {
    std::string cause = ec ? ec.message() : std::string("not a folder");
    return std::unexpected(Error(std::move(cause)).context(fmt::format("creating {}", folders.mods_dir.string())));
  }

  std::vector<std::optional<fs::path>> quick(mods.size());
  if (!verify) {
    for (size_t i = 0; i < mods.size(); ++i)
      quick[i] = find_current_copy(folders, mods[i].id, mods[i].folder, mods[i].version);
  }
  std::vector<int64_t> ids;
  for (size_t i = 0; i < mods.size(); ++i)
    if (!quick[i]) ids.push_back(mods[i].id);

  ManifestBudget& budget = options.manifest_budget ? *options.manifest_budget : shared_manifest_budget();
  std::map<int64_t, Result<Manifest>> manifests;
  {
    struct Slot {
      std::mutex mutex;
      std::optional<Result<Manifest>> outcome;
    };
    std::vector<Slot> slots(ids.size());
    std::atomic<size_t> next{0};
    auto manifest_fetch_worker = [&] {
      for (;;) {
        size_t i = next.fetch_add(1);
        if (i >= ids.size()) return;
        Result<Manifest> got = control.cancel ? Result<Manifest>(std::unexpected(Error::cancelled()))
                                              : get_mod_manifest(api, ids[i], budget, control.cancel);
        std::lock_guard lock(slots[i].mutex);
        slots[i].outcome.emplace(std::move(got));
      }
    };
    size_t threads = std::min<size_t>(std::max<size_t>(ids.size(), 1), kManifestFetchers);
    {
      std::vector<std::jthread> pool;
      for (size_t t = 0; t < threads; ++t) pool.emplace_back(manifest_fetch_worker);
    }
    for (size_t i = 0; i < ids.size(); ++i)
      if (slots[i].outcome) manifests.insert_or_assign(ids[i], std::move(*slots[i].outcome));
  }

  // Stage 2: checking, one mod at a time in the server's order, while the checks of the next
  // few run ahead and the files of all of them are hashed on a few threads.
  CheckMode mode = verify ? CheckMode::verify : CheckMode::sync;
  std::vector<std::optional<PlanSlot>> plans(mods.size());
  {
    const bool any_to_check = std::ranges::any_of(quick, [](const auto& q) { return !q; });
    unsigned hash_threads = !any_to_check ? 1 : options.hash_threads ? *options.hash_threads : [&] {
      std::vector<fs::path> hashed_in{folders.mods_dir};
      for (size_t i = 0; i < mods.size(); ++i) {
        if (quick[i]) continue;
        auto own = join_server_path(folders.mods_dir, mods[i].folder);
        if (own && fs::is_directory(*own, ec)) hashed_in.push_back(std::move(*own));
        else for (auto& candidate : linked_candidates(folders.linked, mods[i].id, mods[i].folder))
          hashed_in.push_back(std::move(candidate));
      }
      return hash_threads_for(hashed_in, options.disk_records);
    }();
    CheckAhead ahead(hash_threads, control, options.idle_poll, mods.size());
    size_t next_check = 0;  // the first mod whose check hasn't started
    std::vector<fs::path> claimed;  // mod folders in the mods folder, in server order
    // The files being hashed now, for the page, the last to start as the current file; true
    // when they changed.
    auto take_hashing = [&] {
      std::vector<std::string> now = ahead.pool().hashing();
      if (now == record.current_files) return false;
      if (!now.empty()) record.current_file = now.back();
      record.current_files = std::move(now);
      return true;
    };
    bool hashing_shown = false;  // the page has been sent what the record holds
    auto show_hashing = [&] {
      if (take_hashing() || control.pause.load() != record.paused) hashing_shown = false;
      if (!hashing_shown && progress.emit_throttled()) hashing_shown = true;
    };

    for (size_t i = 0; i < mods.size(); ++i) {
      while (control.pause) {
        if (control.cancel) return std::unexpected(Error::cancelled());
        show_hashing();
        std::this_thread::sleep_for(options.idle_poll);
      }
      if (control.cancel) return std::unexpected(Error::cancelled());

      ModProgress& mod = record.mods[i];
      if (quick[i]) {
        mod.phase = ModPhase::done;
        if (!path_within(*quick[i], folders.mods_dir)) mod.linked = *quick[i];
        continue;
      }
      mod.phase = ModPhase::checking;
      record.current_file.reset();
      take_hashing();
      if (!record.current_files.empty()) record.current_file = record.current_files.back();
      progress.emit();
      hashing_shown = true;

      for (; next_check < mods.size() && ahead.running() < ahead.ahead(); ++next_check) {
        if (quick[next_check]) continue;
        std::optional<Result<Manifest>> prefetched;
        if (auto found = manifests.find(mods[next_check].id); found != manifests.end()) {
          prefetched = std::move(found->second);
          manifests.erase(found);
        }
        ahead.start(next_check, [&, id = mods[next_check].id, prefetched = std::move(prefetched)](HashRoute route) mutable {
          return check_mod(api, id, std::move(prefetched), folders, mode, control, budget, route);
        });
      }
      std::optional<CheckOutcome> outcome;
      while (!(outcome = ahead.take(i, options.idle_poll))) {
        if (control.cancel) return std::unexpected(Error::cancelled());
        show_hashing();
      }

      // Taken as a check of this mod alone would have found it, after the mods before it.
      Status write_failure;
      auto checked = [&]() -> Result<std::optional<PlanSlot>> {
        CheckOutcome& c = *outcome;
        if (c.error) return std::unexpected(std::move(*c.error));
        if (c.linked) {
          mod.phase = ModPhase::done;
          mod.linked = std::move(*c.linked);
          return std::optional<PlanSlot>();
        }
        // Two mods writing one folder could never both settle: the later one is refused.
        for (const fs::path& other : claimed)
          if (folders_overlap(c.own, other)) return std::unexpected(unsafe_path_error(c.manifest.folder));
        Result<ModPlan>& plan = *c.plan;
        if (!plan) return std::unexpected(std::move(plan.error()));
        claimed.push_back(c.own);
        plan->version = c.manifest.version;
        mod.files_total = plan->downloads.size();
        if (plan->downloads.empty() && plan->removals.empty()) {
          mod.bytes_total = 0;
          mod.phase = ModPhase::done;
          write_failure = write_local_cache(plan->folder / kCacheFileName,
                                            LocalCache{c.manifest.version, std::move(plan->new_cache)});
          return std::optional<PlanSlot>();
        }
        uint64_t bytes = 0;
        for (size_t k : plan->downloads) bytes = saturating_add(bytes, c.manifest.files[k].size);
        mod.bytes_total = bytes;
        mod.phase = ModPhase::queued;
        return std::optional<PlanSlot>(PlanSlot{std::move(c.manifest), std::move(*plan)});
      }();

      if (!write_failure) return std::unexpected(std::move(write_failure.error()));
      if (!checked) {
        if (is_fatal(checked.error())) return std::unexpected(std::move(checked.error()));
        ModPlan none;
        fail_mod(record.mods, i, none, std::move(checked.error()));
      } else if (*checked) {
        plans[i] = std::move(*checked);
      }
      progress.emit();
    }
  }
  record.current_files.clear();

  // Stage 3: the download stage.
  record.phase = SyncPhase::downloading;
  progress.emit();
  JobQueue queue;
  size_t queued = 0;
  for (const auto& slot : plans)
    if (slot) queued += slot->plan.downloads.size();
  queue.jobs.reserve(queued);
  for (size_t i = 0; i < plans.size(); ++i) {
    if (!plans[i]) continue;
    PlanSlot& slot = *plans[i];
    for (size_t k : slot.plan.downloads) {
      if (control.cancel.load(std::memory_order_relaxed)) return std::unexpected(Error::cancelled());
      queue.jobs.push_back(DownloadJob{&slot, k, i, mods[i].id});
      ++slot.plan.pending;
    }
  }
  for (size_t i = 0; i < plans.size(); ++i)
    if (plans[i] && plans[i]->plan.pending == 0 && !plans[i]->plan.finished) finish_mod(progress, i, plans[i]->plan);
  progress.emit();

  bool fixed = streams.kind == StreamsChoice::Kind::fixed;
  unsigned start = streams.kind == StreamsChoice::Kind::automatic ? 1u : clamp_streams(streams.value);
  StreamTuner tuner(start, fixed);
  std::atomic<unsigned> stream_count{start};
  std::atomic<unsigned> active{0};
  record.streams = start;
  WorkerFlags flags;
  std::optional<Error> fatal;

  Channel channel;
  {
    std::vector<std::jthread> workers;
    for (unsigned w = 0; w < kDownloadWorkers; ++w) {
      channel.add_sender();
      workers.emplace_back([&, w] {
        sync_download_worker(channel, flags, queue, stream_count, active, api, w, options);
      });
    }

    auto last_check = Steady::now();
    auto window_start = last_check;
    uint64_t window_bytes = 0;
    uint32_t checks = 0, idle_checks = 0;
    auto restart_window = [&](Steady::time_point now) {
      window_start = now;
      window_bytes = 0;
      checks = 0;
      idle_checks = 0;
    };

    for (;;) {
      WorkerMessage message;
      auto got = channel.receive(Steady::now() + options.check_interval, message);
      if (got == Channel::Got::closed) break;
      if (got == Channel::Got::message) {
        if (auto* sm = std::get_if<Started>(&message)) {
          auto* m = sm;
          ModProgress& mod = record.mods[m->mod_index];
          if (mod.phase == ModPhase::queued) mod.phase = ModPhase::downloading;
          record.current_file = m->label;
          record.current_files.push_back(m->label);
        } else if (auto* pm = std::get_if<Progress>(&message)) {
          auto* m = pm;
          ModProgress& mod = record.mods[m->mod_index];
          mod.bytes_done = saturating_apply(mod.bytes_done, m->delta);
          if (!m->first && m->delta > 0) window_bytes = saturating_add(window_bytes, static_cast<uint64_t>(m->delta));
        } else if (auto* fm = std::get_if<Finished>(&message)) {
          auto* m = fm;
          std::erase(record.current_files, m->label);
          size_t i = m->job.mod_index;
          ModProgress& mod = record.mods[i];
          ModPlan& plan = plans[i]->plan;
          bool settled = true;
          if (!m->error) {
            const ManifestFile& file = m->job.manifest_file();
            mod.bytes_done = saturating_add(saturating_apply(mod.bytes_done, -m->counted), file.size);
            ++mod.files_done;
            // The download took the placed file's status already; no second stat per file.
            plan.new_cache.insert_or_assign(file.path, std::move(m->placed));
          } else if (is_fatal(*m->error)) {
            mod.bytes_done = saturating_apply(mod.bytes_done, -m->counted);
            flags.stop = true;
            if (!fatal || (m->error->is_unauthorized() && fatal->is_cancelled())) fatal = std::move(*m->error);
            --plan.pending;
            settled = false;
          } else {
            mod.bytes_done = saturating_apply(mod.bytes_done, -m->counted);
            if (!plan.failed) {
              size_t removed = 0;
              {
                std::lock_guard lock(queue.mutex);
                auto waiting = std::ranges::subrange(queue.jobs.begin() + static_cast<std::ptrdiff_t>(queue.next),
                                                     queue.jobs.end());
                auto gone = std::ranges::remove_if(waiting, [&](const DownloadJob& j) { return j.mod_index == i; });
                removed = gone.size();
                queue.jobs.erase(gone.begin(), gone.end());
              }
              plan.pending -= std::min<uint64_t>(plan.pending, removed);
              fail_mod(record.mods, i, plan, std::move(*m->error));
            }
          }
          if (settled) {
            --plan.pending;
            if (plan.pending == 0 && !fatal) finish_mod(progress, i, plan);
          }
        }
      }

      auto now = Steady::now();
      if (now - last_check >= options.check_interval) {
        last_check = now;
        flags.pause = control.pause.load();
        if (control.cancel) flags.stop = true;
        if (flags.pause) {
          restart_window(now);
        } else {
          ++checks;
          if (active != stream_count) ++idle_checks;
          auto age = now - window_start;
          if (age >= options.tuning_window) {
            if (idle_checks * 3 > checks) {
              restart_window(now);
            } else {
              double seconds = std::chrono::duration<double>(age).count();
              unsigned count = tune_streams(tuner, static_cast<double>(window_bytes) / seconds);
              stream_count = count;
              record.streams = count;
              restart_window(now);
            }
          }
        }
      }
      progress.emit_throttled();
    }
  }

  // Stage 4: the end.
  record.current_files.clear();
  if (!fixed && tuner.used) record.streams_learned = tuner.best;
  else record.streams_learned.reset();
  if (!fatal && control.cancel) fatal = Error::cancelled();
  if (fatal) {
    for (size_t i = 0; i < plans.size(); ++i) {
      if (!plans[i] || plans[i]->plan.finished) continue;
      plans[i]->plan.failed = true;
      finish_mod(progress, i, plans[i]->plan);
      if (record.mods[i].phase != ModPhase::failed) record.mods[i].phase = ModPhase::queued;
    }
    return std::unexpected(std::move(*fatal));
  }
  return Status{};
}

Result<SyncProgress> run_sync(const ApiClient& api, int64_t server_id, const std::vector<ServerMod>& mods,
                              const SyncFolders& folders, bool verify, StreamsChoice streams,
                              const SyncControl& control, ProgressEmitter emitter, const EngineOptions& options) {
  SyncProgress record;
  record.server_id = server_id;
  record.phase = SyncPhase::checking;
  record.verify = verify;
  std::vector<ServerMod> taking;
  for (const ServerMod& m : mods) {
    if (!m.downloadable) continue;
    taking.push_back(m);
    ModProgress p;
    p.id = m.id;
    p.name = m.name;
    p.folder = m.folder;
    record.mods.push_back(std::move(p));
  }
  ProgressContext progress(std::move(record), control.pause, std::move(emitter));
  progress.emit();

  Status ran = sync_mods(api, taking, folders, verify, streams, control, progress, options);
  SyncProgress& final_record = progress.record();
  final_record.current_file.reset();
  if (!ran) {
    if (ran.error().is_cancelled()) {
      final_record.phase = SyncPhase::cancelled;
    } else {
      final_record.phase = SyncPhase::failed;
      final_record.error = ran.error().full_text();
    }
  } else {
    bool any_failed = std::ranges::any_of(final_record.mods, [](const ModProgress& m) { return m.phase == ModPhase::failed; });
    final_record.phase = any_failed ? SyncPhase::failed : SyncPhase::done;
  }
  progress.emit();
  if (!ran && ran.error().is_unauthorized()) return std::unexpected(std::move(ran.error()));
  return std::move(final_record);
}

}  // namespace orvex
