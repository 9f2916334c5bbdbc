#include "sync/launch_paths.h"

#include "sync/paths.h"

namespace orvex {

LaunchModPaths resolve_launch_mod_paths(const std::optional<std::filesystem::path>& mods_dir,
                                        const std::vector<ServerMod>& mods, const FindModFolder& find_folder) {
  LaunchModPaths out;
  std::filesystem::path base = mods_dir.value_or(std::filesystem::path());
  for (const ServerMod& mod : mods) {
    if (auto found = find_folder(mod)) {
      out.paths.push_back(std::move(*found));
      continue;
    }
    out.missing.push_back(mod.name);
    // A name the community could use to point outside the mods folder never reaches "-mod=".
    if (auto would_be = join_server_path(base, mod.folder)) out.paths.push_back(std::move(*would_be));
  }
  return out;
}

Result<bool> server_mods_ready(const Server& server, bool has_mods_dir, const CheckModStatus& check,
                               const FindModFolder& find_folder) {
  if (!has_mods_dir) return false;
  std::vector<const ServerMod*> downloadable;
  for (const ServerMod& m : server.mods)
    if (m.downloadable) downloadable.push_back(&m);
  if (!downloadable.empty()) {
    auto results = run_on_mod_threads(downloadable, [&](const ServerMod* m) { return check(*m); });
    for (auto& r : results) {
      if (!r) {
        if (r.error().is_unauthorized()) return std::unexpected(std::move(r.error()));
        return false;
      }
      if (r->status != "ok") return false;
    }
  }
  for (const ServerMod& m : server.mods)
    if (!m.downloadable && !find_folder(m)) return false;
  return true;
}

Result<bool> server_mods_ready(const ApiClient& api, const Server& server, const std::optional<SyncFolders>& folders,
                               const FindModFolder& find_folder) {
  if (!folders) return false;
  return server_mods_ready(
      server, true, [&](const ServerMod& m) { return check_mod_status(api, *folders, m); }, find_folder);
}

}  // namespace orvex
