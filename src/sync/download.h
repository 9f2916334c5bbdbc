#pragma once
// One manifest file into its place: a resumable ".part" file next to the target, retries
// with a growing pause, the digest check, then the rename.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "api/api_client.h"
#include "api/manifest.h"
#include "base/error.h"
#include "sync/local_cache.h"

namespace orvex {

// Set by the coordinator of the download workers; read before every request and read.
struct WorkerFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> pause{false};
};

// Signed byte deltas: the first call reports what is already there, later calls new bytes or
// bytes taken back.
using ByteCallback = std::function<void(int64_t delta)>;

struct DownloadOptions {
  // The pause after the n-th failed attempt in a row is n times this.
  std::chrono::milliseconds retry_step{500};
  std::chrono::milliseconds pause_poll{100};
  // How the download waits; tests replace it to see the retry schedule.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The partial file of a target: its name followed by ".part".
std::filesystem::path partial_path(const std::filesystem::path& target);

// Brings the manifest file to its place in the mod folder `folder`. Every folder on the way
// must be a real folder of the mod folder (missing ones are made); a link there fails the file
// as an unsafe path. On success the file holds exactly the manifest's bytes, no partial file
// is left, and the result is its cache entry (manifest size and digest, the placed file's time).
Result<CachedFile> download_mod_file(const ApiClient& api, int64_t mod_id, const ManifestFile& file,
                                     const std::filesystem::path& folder, const WorkerFlags& flags,
                                     const ByteCallback& on_bytes, const DownloadOptions& options = {});

}  // namespace orvex
