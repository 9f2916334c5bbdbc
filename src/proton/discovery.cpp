#include "proton/discovery.h"

#include <dirent.h>

#include <memory>

#include "arma/path_key.h"
#include "arma/steam.h"
#include "arma/vdf.h"
#include "base/text.h"

namespace orvex::proton {

namespace {

using arma::kArmaAppIdText;

std::string name_text(const fs::path& p) { return utf8_lossy(p.filename().native()); }

bool has_script(const fs::path& dir) { return arma::is_regular_file(dir / "proton"); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The last word of a Proton folder's version file; empty when it has none.
std::optional<std::string> version_file_word(const fs::path& dir) {
  auto text = arma::read_text_file(dir / "version");
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  size_t start = s.size();
  while (start > 0 && !is_ascii_space(s[start - 1])) --start;
  return std::string(s.substr(start));
}

// The root among the Steam roots that knows library L: L itself, or listed in its library file.
fs::path steam_root_for(const Host& host, const fs::path& library) {
  auto roots = arma::steam_roots(host);
  if (roots.empty()) return library;
  std::string key = path_key(library);
  for (const auto& root : roots) {
    if (path_key(root) == key) return root;
    auto text = arma::read_steam_file(root / "steamapps" / "libraryfolders.vdf");
    if (!text) continue;
    for (const auto& lib : arma::parse_library_folders(*text))
      if (path_key(fs::path(lib.path)) == key) return root;
  }
  return roots.front();
}

std::optional<fs::path> from_compatibility_tools(const fs::path& root, const std::string& tool) {
  fs::path tools = root / "compatibilitytools.d";
  if (contains_nul(tools.native())) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tools.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  const std::string quoted = "\"" + tool + "\"";
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    fs::path entry = tools / std::string(raw);
    bool candidate = utf8_lossy(raw) == tool;
    if (!candidate) {
      auto vdf = arma::read_steam_file(entry / "compatibilitytool.vdf");
      candidate = vdf && vdf->find(quoted) != std::string::npos;
    }
    if (candidate && has_script(entry)) return entry;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> library_of_arma_exe(const fs::path& exe) {
  fs::path folder = exe.parent_path();
  if (folder.empty() || folder == exe) return std::nullopt;
  fs::path common = folder.parent_path();
  if (common.empty() || common == folder || !equals_ignore_ascii_case(name_text(common), "common")) return std::nullopt;
  fs::path steamapps = common.parent_path();
  if (steamapps.empty() || steamapps == common || !equals_ignore_ascii_case(name_text(steamapps), "steamapps"))
    return std::nullopt;
  fs::path library = steamapps.parent_path();
  if (library.empty() || library == steamapps) return std::nullopt;
  return library;
}

std::pair<std::optional<std::string>, std::optional<fs::path>> parse_config_info(std::string_view text) {
  // Line by line, keeping nothing but the answers.
  auto next_line = [&text]() -> std::optional<std::string_view> {
    if (text.empty()) return std::nullopt;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    return line;
  };
  std::optional<std::string> version;
  std::optional<fs::path> folder;
  if (auto first = next_line()) {
    std::string_view v = trim(*first);
    if (!v.empty()) version = std::string(v);
  }
  while (auto next = next_line()) {
    std::string_view line = trim(*next);
    size_t at = line.find("/files/");
    if (at == std::string_view::npos) at = line.find("/dist/");
    if (at == std::string_view::npos) continue;
    folder = fs::path(std::string(line.substr(0, at)));
    break;
  }
  return {std::move(version), std::move(folder)};
}

Result<fs::path> check_proton_dir(const fs::path& chosen) {
  fs::path folder = chosen;
  if (chosen.filename() == "proton" && arma::is_regular_file(chosen)) {
    fs::path parent = chosen.parent_path();
    folder = parent.empty() ? chosen : parent;
  }
  if (has_script(folder)) return folder;
  return fail(utf8_lossy(chosen.native()) + " isn't a Proton folder (it has no `proton` script)");
}

std::optional<std::string> proton_folder_for_tool(std::string_view tool_name) {
  constexpr std::string_view prefix = "proton_";
  if (!tool_name.starts_with(prefix)) return std::nullopt;
  std::string_view r = tool_name.substr(prefix.size());
  if (r == "hotfix") return "Proton Hotfix";
  if (r == "experimental") return "Proton - Experimental";
  if (r.empty()) return std::nullopt;
  for (char c : r)
    if (c < '0' || c > '9') return std::nullopt;
  if (r.size() == 1) return "Proton " + std::string(r) + ".0";
  if (r.size() == 2 && r[0] == '1') return "Proton " + std::string(r) + ".0";
  return "Proton " + std::string(1, r[0]) + "." + std::string(r.substr(1));
}

std::optional<std::string> compat_tool_name_at(std::string_view config_vdf, std::string_view key) {
  auto name = arma::vdf_lookup(config_vdf,
                               {"InstallConfigStore", "Software", "Valve", "Steam", "CompatToolMapping", key, "name"});
  if (!name || name->empty()) return std::nullopt;
  return name;
}

std::optional<std::string> compat_tool_for_arma(std::string_view config_vdf) {
  if (auto n = compat_tool_name_at(config_vdf, kArmaAppIdText)) return n;
  return compat_tool_name_at(config_vdf, "0");
}

Result<ProtonInstall> find_proton(const Host& host, const fs::path& exe, const std::optional<fs::path>& chosen) {
  // The library file is asked about twice below; a command's own scope covers it as well.
  arma::SteamReadScope steam_files;
  auto library = library_of_arma_exe(exe);
  if (!library)
    return fail(utf8_lossy(exe.native()) +
                " isn't in a Steam library; on Linux the launcher needs the Steam copy of Arma 3 "
                "(…/steamapps/common/Arma 3)");
  ProtonInstall install;
  install.library = *library;
  install.steam = steam_root_for(host, *library);
  install.compat_data = *library / "steamapps" / "compatdata" / std::string(kArmaAppIdText);

  std::optional<std::string> info_version;
  std::optional<fs::path> info_folder;
  if (auto text = arma::read_steam_file(install.compat_data / "config_info"))
    std::tie(info_version, info_folder) = parse_config_info(*text);

  if (chosen) {
    auto dir = check_proton_dir(*chosen);
    if (!dir) return fail(std::move(dir.error()));
    install.proton_dir = *dir;
    install.version = version_file_word(*dir);
    return install;
  }
  // An empty folder from config_info would mean our own working folder: it names nothing.
  if (info_folder && !info_folder->empty() && has_script(*info_folder)) {
    install.proton_dir = *info_folder;
    install.version = info_version;
    return install;
  }
  std::optional<std::string> tool;
  if (auto config = arma::read_steam_file(install.steam / "config" / "config.vdf")) tool = compat_tool_for_arma(*config);
  if (tool) {
    if (auto dir = from_compatibility_tools(install.steam, *tool)) {
      install.proton_dir = *dir;
      install.version = info_version;
      return install;
    }
    if (auto folder = proton_folder_for_tool(*tool)) {
      std::vector<fs::path> libraries{*library};
      for (auto& l : arma::steam_libraries(host)) libraries.push_back(std::move(l));
      for (const auto& lib : libraries) {
        fs::path dir = lib / "steamapps" / "common" / *folder;
        if (has_script(dir)) {
          install.proton_dir = dir;
          install.version = info_version;
          return install;
        }
      }
    }
  }
  return fail(
      "couldn't tell which Proton runs Arma 3. In Steam, open Arma 3's Properties → Compatibility, force a "
      "Proton version, and start the game once");
}

CommandResult<fs::path> arma_exe_path(const Settings& settings) {
  if (settings.arma_exe && arma::is_regular_file(*settings.arma_exe)) return *settings.arma_exe;
  return std::unexpected(command_error(CommandErrorKind::setup, "set where Arma 3 is installed first"));
}

CommandResult<ProtonInstall> proton_for_arma(const Host& host, const Settings& settings) {
  auto exe = arma_exe_path(settings);
  if (!exe) return std::unexpected(std::move(exe.error()));
  auto install = find_proton(host, *exe, settings.proton_dir);
  if (!install) return std::unexpected(to_command_error(std::move(install.error())));
  return std::move(*install);
}

}  // namespace orvex::proton
