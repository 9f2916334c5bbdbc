#include "speedtest/speed_test.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "api/community.h"
#include "api/manifest.h"
#include "api/servers.h"
#include "base/json.h"
#include "sync/stream_tuner.h"

template <>
struct orvex::json::Record<orvex::SpeedSample> {
  static constexpr std::string_view name = "struct SpeedSample";
  static constexpr auto fields =
      std::make_tuple(field("streams", &SpeedSample::streams), field("rate", &SpeedSample::rate));
};

namespace orvex {

Result<std::vector<SpeedTestFile>> pick_speed_test_files(const ApiClient& api, uint64_t smallest,
                                                         const std::atomic<bool>& cancel) {
  auto cancelled = [&cancel] { return cancel.load(); };
  auto servers = get_servers(api, cancelled);
  if (!servers) return fail(std::move(servers.error()));
  std::vector<ServerMod> mods;
  std::set<int64_t> seen;
  for (const Server& s : servers->servers)
    for (const ServerMod& m : s.mods)
      if (m.downloadable && seen.insert(m.id).second) mods.push_back(m);
  std::ranges::stable_sort(mods, std::greater<>{}, &ServerMod::size);

  std::vector<SpeedTestFile> files;
  size_t fetched = 0;
  for (const ServerMod& m : mods) {
    if (files.size() >= kSpeedTestFiles || fetched >= kSpeedTestManifests) break;
    auto manifest = get_mod_manifest(api, m.id, shared_manifest_budget(), cancel);
    ++fetched;
    if (!manifest) return fail(std::move(manifest.error()));
    for (const ManifestFile& f : manifest->files)
      if (f.size >= smallest) files.push_back({m.id, f.path, f.size});
  }
  std::ranges::stable_sort(files, std::greater<>{}, &SpeedTestFile::size);
  if (files.size() > kSpeedTestFiles) files.resize(kSpeedTestFiles);
  return files;
}

Result<double> measure_download_rate(const ApiClient& api, const std::vector<SpeedTestFile>& files, unsigned streams,
                                     const SpeedTestOptions& options, const std::atomic<bool>& cancel) {
  using Steady = std::chrono::steady_clock;
  auto start = Steady::now();
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> stop{false};
  std::mutex errors_mutex;
  std::vector<Error> errors;
  auto record = [&](Error e) {
    std::lock_guard lock(errors_mutex);
    errors.push_back(std::move(e));
  };
  auto speed_test_thread = [&](size_t index) {
    std::vector<char> buffer(64 * 1024);
    while (!stop) {
      const SpeedTestFile& file = files[index % files.size()];
      auto sent = get_mod_file(api, file.mod_id, file.path, 0, [&] { return stop.load(); });
      if (!sent) {
        if (!stop) record(std::move(sent.error()));
        return;
      }
      // An error reply is the thread's failure, never bytes to measure.
      auto reply = check_response(std::move(*sent), "a mod file");
      if (!reply) {
        record(std::move(reply.error()));
        return;
      }
      while (!stop) {
        auto got = reply->read(buffer);
        if (!got) {
          if (!stop) record(std::move(got.error()));
          return;
        }
        if (*got == 0) break;
        bytes += *got;
      }
      ++index;
    }
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < streams; ++i) threads.emplace_back(speed_test_thread, i);
    while (Steady::now() - start < options.window && !cancel) std::this_thread::sleep_for(options.check_interval);
    stop = true;
  }
  if (cancel) return fail(Error::cancelled());
  if (errors.size() >= streams && !errors.empty()) return fail(std::move(errors.front()));
  double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
  if (bytes == 0) return fail(fmt::format("nothing downloaded in {:.0f} s", elapsed));
  return static_cast<double>(bytes.load()) / elapsed;
}

std::string write_speed_sample(const SpeedSample& sample) {
  json::Writer w;
  // Only numbers: writing cannot fail.
  (void)json::write(w, sample);
  return w.take();
}

namespace {

CommandError failed(CommunityContext& community, Error error) {
  if (error.is_unauthorized()) clear_community_caches(community);
  return to_command_error(std::move(error));
}

CommandResult<std::string> run_test(SpeedTestContext& ctx, const std::atomic<bool>& cancel) {
  auto api = api_for_community(ctx.community);
  if (!api) return std::unexpected(api.error());
  auto files = pick_speed_test_files(*api, ctx.options.smallest_file, cancel);
  if (!files) return std::unexpected(failed(ctx.community, std::move(files.error())));
  if (files->empty()) return std::string(R"({"kind":"no_files"})");

  StreamTuner tuner(1, false);
  std::vector<SpeedSample> windows;
  for (;;) {
    unsigned streams = tuner.current;
    auto rate = measure_download_rate(*api, *files, streams, ctx.options, cancel);
    if (!rate) return std::unexpected(failed(ctx.community, std::move(rate.error())));
    SpeedSample sample{streams, *rate};
    if (ctx.ui) ctx.ui->emit("speedtest-progress", write_speed_sample(sample));
    windows.push_back(sample);
    unsigned next = tune_streams(tuner, *rate);
    if (next <= streams || windows.size() >= kSpeedTestWindows) break;
  }
  unsigned best = tuner.best;
  auto saved = ctx.settings.change(
      [&](Settings& s) { s.learned_streams.insert_or_assign(api->base, static_cast<uint8_t>(best)); });
  if (!saved) return std::unexpected(to_command_error(std::move(saved.error())));

  std::string out = fmt::format(R"({{"kind":"measured","best_streams":{},"windows":[)", best);
  for (size_t i = 0; i < windows.size(); ++i) out += (i ? "," : "") + write_speed_sample(windows[i]);
  out += "]}";
  return out;
}

}  // namespace

CommandResult<std::string> speed_test_blocking(SpeedTestContext& ctx) {
  if (sync_running(*ctx.slots))
    return std::unexpected(general_command_error("wait for the mod sync to finish first"));
  auto slot = claim_running_speed_test(ctx.slots);
  if (!slot) return std::unexpected(general_command_error("a speed test is already running"));
  auto result = run_test(ctx, slot->control()->cancel);
  slot->release();
  return result;
}

void cancel_speed_test(SyncSlots& slots) {
  slots.running_speed_test.with([](const std::shared_ptr<SpeedTestControl>& test) {
    if (test) test->cancel = true;
  });
}

}  // namespace orvex
