#pragma once
// What a game start and the Getting started report ask of a server's mods: the folder of each
// mod for Arma's mod list, and whether every mod is in place.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/servers.h"
#include "base/error.h"
#include "sync/records.h"
#include "sync/status.h"

namespace orvex {

struct LaunchModPaths {
  // One folder per mod of the server, in the server's order; a mod not found keeps its place
  // with the folder it would have in the mods folder.
  std::vector<std::filesystem::path> paths;
  // The names of the mods not found, in the server's order.
  std::vector<std::string> missing;
};

// A mod's folder name from the community becomes a path only through `join_server_path`: a
// name it refuses counts as missing and adds no folder at all. Never fails.
LaunchModPaths resolve_launch_mod_paths(const std::optional<std::filesystem::path>& mods_dir,
                                        const std::vector<ServerMod>& mods, const FindModFolder& find_folder);

// One downloadable mod's check against the community's manifest.
using CheckModStatus = std::function<Result<ModCheck>(const ServerMod&)>;

// Every downloadable mod "ok" and every other mod found. The checks run on the mod threads;
// the first result in the server's order that is not "ok" decides: the unauthorized error is
// returned, any other failure or status is false. Without a mods folder, false.
Result<bool> server_mods_ready(const Server& server, bool has_mods_dir, const CheckModStatus& check,
                               const FindModFolder& find_folder);

// The above with the real check against the community.
Result<bool> server_mods_ready(const ApiClient& api, const Server& server, const std::optional<SyncFolders>& folders,
                               const FindModFolder& find_folder);

}  // namespace orvex
