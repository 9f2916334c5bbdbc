#include "teamspeak/radio_setup.h"

#include <array>
#include <utility>

#include "api/community.h"
#include "api/server_cache.h"
#include "arma/steam.h"
#include "base/text.h"
#include "teamspeak/teamspeak_client.h"

namespace orvex::teamspeak {
namespace {

constexpr std::array<std::pair<int64_t, RadioKind>, 3> kRadioWorkshopIds{{
    {751965892, RadioKind::acre2},
    {620019431, RadioKind::tfar},
    {894678801, RadioKind::tfar},
}};

std::optional<RadioKind> kind_by_id(int64_t id) {
  for (const auto& [known, kind] : kRadioWorkshopIds)
    if (known == id) return kind;
  return std::nullopt;
}

std::optional<fs::path> chosen_or_detected(const Settings& settings, const proton::PrefixFolders& folders) {
  if (settings.teamspeak_exe && check_teamspeak_exe(settings.teamspeak_exe->native())) return settings.teamspeak_exe;
  return detect_teamspeak_exe(folders);
}

}  // namespace

std::string_view radio_kind_text(RadioKind kind) { return kind == RadioKind::acre2 ? "acre2" : "tfar"; }

std::optional<RadioKind> radio_kind_by_name(const ServerMod& mod) {
  std::string text = unicode_lower(mod.name + " " + mod.folder);
  for (char& c : text)
    if (c == '-' || c == '_') c = ' ';
  if (text.find("acre2") != std::string::npos || text.find("acre 2") != std::string::npos) return RadioKind::acre2;
  if (text.find("task force") != std::string::npos || text.find("tfar") != std::string::npos) return RadioKind::tfar;
  return std::nullopt;
}

std::optional<RadioMod> find_radio_mod(const std::vector<ServerMod>& mods) {
  std::optional<RadioKind> kind;
  for (const ServerMod& m : mods) {
    if ((kind = kind_by_id(m.id))) break;
  }
  if (!kind) {
    for (const ServerMod& m : mods) {
      if ((kind = radio_kind_by_name(m))) break;
    }
  }
  if (!kind) return std::nullopt;
  RadioMod found{*kind, {}};
  for (const ServerMod& m : mods)
    if (kind_by_id(m.id) == kind) found.candidates.push_back(&m);
  for (const ServerMod& m : mods)
    if (!kind_by_id(m.id) && radio_kind_by_name(m) == kind) found.candidates.push_back(&m);
  return found;
}

RadioStatus set_up_teamspeak(const Host& host, const Settings& settings, const Server& server) {
  RadioStatus status;
  auto radio = find_radio_mod(server.mods);
  if (!radio) return status;
  status.radio = radio->kind;
  proton::PrefixFolders folders = proton::arma_prefix_folders(host, settings);
  status.teamspeak = chosen_or_detected(settings, folders);
  // Known before the look-up, so archive entries already installed as they are aren't unpacked.
  std::optional<fs::path> plugins_dir;
  if (status.teamspeak) plugins_dir = find_teamspeak_plugins_dir(status.teamspeak, folders);

  std::vector<fs::path> search = arma::mod_search_dirs(host, settings.linked_mod_dirs);
  std::vector<PluginFile> files;
  for (const ServerMod* mod : radio->candidates) {
    auto folder = arma::find_mod_folder(settings.mods_dir, search, mod->id, mod->folder);
    if (!folder) continue;
    auto found = find_radio_mod_plugin(radio->kind, *folder, PluginLookup{plugins_dir});
    if (!found) {
      status.error = found.error().full_text();
      if (!status.mod_path) status.mod_path = *folder;
      continue;
    }
    if (found->empty()) {
      if (!status.mod_path) status.mod_path = *folder;
      continue;
    }
    status.mod_path = *folder;
    files = std::move(*found);
    break;
  }
  if (!status.teamspeak || !status.mod_path) return status;
  if (files.empty()) {
    if (!status.error) status.error = "couldn't find the TeamSpeak plugin in the radio mod's folder";
    return status;
  }
  if (radio->kind == RadioKind::acre2)
    for (PluginFile& f : radio_plugin_files(settings.radio_plugin_key)) files.push_back(std::move(f));

  if (!plugins_dir) {
    status.error = "couldn't find TeamSpeak's settings folder";
    return status;
  }
  auto installed = install_plugin_files(files, *plugins_dir);
  if (installed) {
    status.plugin = *installed;
    status.error.reset();
  } else {
    status.error = "installing the TeamSpeak plugin: " + installed.error().full_text();
  }
  return status;
}

Status write_radio_status(json::Writer& w, const RadioStatus& status) {
  auto opt_path = [&](std::string_view key, const std::optional<fs::path>& p) -> Status {
    w.key(key);
    if (!p) {
      w.null();
      return {};
    }
    if (!is_valid_utf8(p->native())) return fail(std::string(json::kInvalidPathText));
    w.string(p->native());
    return {};
  };
  w.begin_object();
  w.key("radio");
  if (status.radio) w.string(radio_kind_text(*status.radio));
  else w.null();
  if (auto r = opt_path("teamspeak", status.teamspeak); !r) return r;
  if (auto r = opt_path("mod_path", status.mod_path); !r) return r;
  w.key("plugin");
  if (status.plugin) w.string(plugin_state_text(*status.plugin));
  else w.null();
  w.key("error");
  if (status.error) w.string(*status.error);
  else w.null();
  w.end_object();
  return {};
}

Result<std::string> radio_status_json(const RadioStatus& status) {
  json::Writer w;
  if (auto r = write_radio_status(w, status); !r) return fail(std::move(r.error()));
  return w.take();
}

CommandResult<RadioStatus> radio_status_blocking(CommunityContext& community, const Host& host, int64_t server_id) {
  auto api = api_for_community(community);
  if (!api) return std::unexpected(std::move(api.error()));
  auto server = find_server(community.server_list, *api, server_id);
  if (!server) {
    if (server.error().is_unauthorized()) clear_community_caches(community);
    return std::unexpected(to_command_error(std::move(server.error())));
  }
  return set_up_teamspeak(host, community.settings.snapshot(), *server);
}

bool teamspeak_check(const Host& host, const Settings& settings) {
  if (settings.teamspeak_exe && check_teamspeak_exe(settings.teamspeak_exe->native())) return true;
  return detect_teamspeak_exe(proton::arma_prefix_folders(host, settings)).has_value();
}

bool radio_plugin_check(const Host& host, const Settings& settings, const Server* server) {
  if (!server) return false;
  RadioStatus status = set_up_teamspeak(host, settings, *server);
  return status.radio == RadioKind::acre2 && status.plugin.has_value();
}

}  // namespace orvex::teamspeak
