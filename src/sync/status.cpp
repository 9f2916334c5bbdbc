#include "sync/status.h"

#include <map>

#include "api/manifest.h"
#include "base/json.h"
#include "sync/linked.h"
#include "sync/mod_plan.h"
#include "sync/paths.h"

namespace orvex {

namespace fs = std::filesystem;

namespace json {

template <>
struct Record<ModStatus> {
  static constexpr std::string_view name = "struct ModStatus";
  static constexpr auto fields =
      std::make_tuple(field("id", &ModStatus::id), field("status", &ModStatus::status), field("files", &ModStatus::files),
                      field("bytes", &ModStatus::bytes), field("path", &ModStatus::path), field("error", &ModStatus::error));
};

template <>
struct Record<DlcStatus> {
  static constexpr std::string_view name = "struct DlcStatus";
  static constexpr auto fields = std::make_tuple(field("folder", &DlcStatus::folder), field("name", &DlcStatus::name),
                                                 field("app_id", &DlcStatus::app_id),
                                                 field("installed", &DlcStatus::installed));
};

template <>
struct Record<ServerStatus> {
  static constexpr std::string_view name = "struct ServerStatus";
  static constexpr auto fields = std::make_tuple(field("server_id", &ServerStatus::server_id),
                                                 field("mods", &ServerStatus::mods), field("dlcs", &ServerStatus::dlcs));
};

}  // namespace json

Result<ModCheck> check_mod_status(const ApiClient& api, const SyncFolders& folders, const ServerMod& mod) {
  if (auto current = find_current_copy(folders, mod.id, mod.folder, mod.version))
    return ModCheck{"ok", 0, 0, *current};
  auto manifest = get_mod_manifest(api, mod.id);
  if (!manifest) return fail(std::move(manifest.error()));
  auto nothing = [](std::string_view) {};
  auto linked = find_linked_copy(folders, *manifest, CheckMode::status, kNeverCancelled, nothing);
  if (!linked) return fail(std::move(linked.error()));
  if (*linked) return ModCheck{"ok", 0, 0, **linked};
  auto plan = plan_mod_folder(folders.mods_dir, *manifest, CheckMode::status, folders.remove_unknown_files, kNeverCancelled,
                              nothing);
  if (!plan) return fail(std::move(plan.error()));
  bool nothing_to_do = plan->downloads.empty() && plan->removals.empty();
  auto own = join_server_path(folders.mods_dir, mod.folder);
  std::error_code ec;
  bool exists = own && fs::is_directory(*own, ec);
  ModCheck check;
  check.status = nothing_to_do ? "ok" : exists ? "update" : "missing";
  check.files = plan->downloads.size();
  for (size_t k : plan->downloads) check.bytes = saturating_add(check.bytes, manifest->files[k].size);
  check.path = plan->folder;
  return check;
}

Result<ServerStatus> server_mod_status(const ApiClient& api, const Server& server,
                                       const std::optional<SyncFolders>& folders, const FindModFolder& find_folder,
                                       const std::optional<fs::path>& arma_dir) {
  std::map<int64_t, Result<ModCheck>> checks;
  if (folders) {
    std::vector<ServerMod> downloadable;
    for (const ServerMod& m : server.mods)
      if (m.downloadable) downloadable.push_back(m);
    auto results = run_on_mod_threads(downloadable, [&](const ServerMod& m) { return check_mod_status(api, *folders, m); });
    for (size_t i = 0; i < downloadable.size(); ++i) checks.insert_or_assign(downloadable[i].id, std::move(results[i]));
  }

  ServerStatus status;
  status.server_id = server.id;
  for (const ServerMod& m : server.mods) {
    ModStatus s;
    s.id = m.id;
    std::optional<fs::path> local = find_folder(m);
    auto found = checks.find(m.id);
    if (!m.downloadable) {
      s.status = local ? "ok" : "workshop";
      s.path = local;
    } else if (found == checks.end()) {
      s.status = "unknown";
      s.path = local;
    } else if (found->second) {
      s.status = found->second->status;
      s.files = found->second->files;
      s.bytes = found->second->bytes;
      s.path = found->second->path;
    } else if (found->second.error().is_unauthorized()) {
      return fail(std::move(found->second.error()));
    } else {
      s.status = "error";
      s.error = found->second.error().full_text();
      s.path = local;
    }
    status.mods.push_back(std::move(s));
  }
  for (const Dlc& d : server.creator_dlcs) {
    DlcStatus s{d.folder, d.name, d.app_id, std::nullopt};
    if (arma_dir) {
      std::error_code ec;
      s.installed = fs::is_directory(*arma_dir / d.folder, ec);
    }
    status.dlcs.push_back(std::move(s));
  }
  return status;
}

Result<std::string> write_server_status(const ServerStatus& status) { return json::to_json(status); }

}  // namespace orvex
