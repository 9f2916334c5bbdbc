#pragma once
// What a server's mods and DLCs look like on this machine, from caches and folder listings
// only: nothing is hashed and nothing is written.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api_client.h"
#include "api/servers.h"
#include "base/error.h"
#include "sync/records.h"

namespace orvex {

struct ModCheck {
  std::string status;  // "ok", "update" or "missing"
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::optional<std::filesystem::path> path;
};

struct ModStatus {
  int64_t id = 0;
  std::string status;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> error;
};

struct DlcStatus {
  std::string folder;
  std::string name;
  std::optional<uint32_t> app_id;
  std::optional<bool> installed;
};

struct ServerStatus {
  int64_t server_id = 0;
  std::vector<ModStatus> mods;
  std::vector<DlcStatus> dlcs;
};

// One downloadable mod against the manifest, trusting the digest caches.
Result<ModCheck> check_mod_status(const ApiClient& api, const SyncFolders& folders, const ServerMod& mod);

// Runs `job` once per item on up to 6 threads; the results come back in item order.
template <class Item, class Job>
auto run_on_mod_threads(const std::vector<Item>& items, Job job) {
  using Out = decltype(job(items.front()));
  struct Slot {
    std::mutex mutex;
    std::optional<Out> result;
  };
  std::vector<Slot> slots(items.size());
  std::atomic<size_t> next{0};
  size_t threads = std::clamp<size_t>(items.size(), 1, 6);
  {
    std::vector<std::jthread> pool;
    for (size_t t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1)) {
          Out out = job(items[i]);
          std::lock_guard lock(slots[i].mutex);
          slots[i].result.emplace(std::move(out));
        }
      });
  }
  std::vector<Out> results;
  results.reserve(items.size());
  for (Slot& s : slots) results.push_back(std::move(*s.result));
  return results;
}

// The local folder of a mod wherever it is found (the mods folder, then the search folders).
using FindModFolder = std::function<std::optional<std::filesystem::path>(const ServerMod&)>;

// The whole reply for one server; fails only with the unauthorized error of a mod's check.
// `folders` is empty when no mods folder is set; `arma_dir` when the game's folder is unknown.
Result<ServerStatus> server_mod_status(const ApiClient& api, const Server& server,
                                       const std::optional<SyncFolders>& folders, const FindModFolder& find_folder,
                                       const std::optional<std::filesystem::path>& arma_dir);

Result<std::string> write_server_status(const ServerStatus& status);

}  // namespace orvex
