#include "arma/steam.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "arma/path_key.h"
#include "arma/vdf.h"
#include "base/files.h"
#include "base/text.h"
#include "sync/linked.h"
#include "sync/paths.h"

namespace orvex::arma {

namespace {

bool stat_path(const fs::path& path, struct stat& st, bool follow) {
  const std::string& p = path.native();
  if (p.empty() || contains_nul(p)) return false;
  return (follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) == 0;
}

constexpr std::string_view kRootCandidates[] = {
    ".local/share/Steam",
    ".steam/steam",
    ".steam/root",
    ".steam/debian-installation",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
    "snap/steam/common/.local/share/Steam",
};

bool lists_app(const LibraryFolder& lib, uint32_t app) {
  return std::find(lib.apps.begin(), lib.apps.end(), app) != lib.apps.end();
}

// Appends when no entry already in the list has the same key.
void push_unique(std::vector<fs::path>& out, std::unordered_set<std::string>& keys, fs::path p) {
  if (!keys.insert(path_key(p)).second) return;
  out.push_back(std::move(p));
}

}  // namespace

bool is_directory(const fs::path& path) {
  struct stat st;
  return stat_path(path, st, true) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const fs::path& path) {
  struct stat st;
  return stat_path(path, st, true) && S_ISREG(st.st_mode);
}

bool path_exists(const fs::path& path) {
  struct stat st;
  return stat_path(path, st, false);
}

bool is_directory_no_follow(const fs::path& path) {
  struct stat st;
  return stat_path(path, st, false) && S_ISDIR(st.st_mode);
}

std::optional<std::string> read_text_file(const fs::path& path) {
  if (path.empty() || contains_nul(path.native())) return std::nullopt;
  auto text = read_file(path, kSteamFileLimit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

namespace {

// The texts of the outermost scope on this thread, unreadable files included (as null).
thread_local std::unordered_map<std::string, std::shared_ptr<const std::string>>* t_scope_texts = nullptr;

std::shared_ptr<const std::string> read_shared(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return nullptr;
  return std::make_shared<const std::string>(std::move(*text));
}

}  // namespace

std::shared_ptr<const std::string> read_steam_file(const fs::path& path) {
  if (!t_scope_texts) return read_shared(path);
  auto [it, added] = t_scope_texts->try_emplace(path.native());
  if (added) it->second = read_shared(path);
  return it->second;
}

SteamReadScope::SteamReadScope() {
  if (t_scope_texts) return;
  t_scope_texts = new std::unordered_map<std::string, std::shared_ptr<const std::string>>();
  outermost_ = true;
}

SteamReadScope::~SteamReadScope() {
  if (!outermost_) return;
  delete t_scope_texts;
  t_scope_texts = nullptr;
}

std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<fs::path> steam_roots(const Host& host) {
  std::vector<fs::path> out;
  if (!host.home) return out;
  std::unordered_set<std::string> keys;
  for (auto rel : kRootCandidates) {
    fs::path candidate = *host.home / rel;
    if (!arma::is_directory(candidate / "steamapps")) continue;
    push_unique(out, keys, std::move(candidate));
  }
  return out;
}

std::vector<LibraryFolder> parse_library_folders(std::string_view text) {
  std::vector<LibraryFolder> out;
  // Only the depth and whether the third block is "apps" matter; no names are kept.
  size_t depth = 0;
  bool in_apps = false;
  std::optional<VdfToken> pending;
  std::optional<std::string> path;
  std::vector<uint32_t> apps;
  VdfReader reader(text);
  while (auto tok = reader.next()) {
    if (tok->is_open_brace()) {
      if (depth == 2) in_apps = pending && pending->name_equals("apps");
      ++depth;
      pending.reset();
    } else if (tok->is_close_brace()) {
      // A pending key stays: Steam never puts one before a closing brace.
      if (depth == 0) continue;
      const bool library_closes = depth == 2;
      --depth;
      if (!library_closes) continue;
      if (path) out.push_back({std::move(*path), std::move(apps)});
      path.reset();
      apps.clear();
    } else if (!pending) {
      pending = tok;
    } else {
      if (depth == 2 && pending->name_equals("path")) {
        path = tok->text();
      } else if (depth == 3 && in_apps) {
        if (auto id = parse_unsigned(pending->text(), UINT32_MAX)) apps.push_back(static_cast<uint32_t>(*id));
      }
      pending.reset();
    }
  }
  return out;
}

std::vector<fs::path> steam_libraries(const Host& host) {
  std::vector<fs::path> out;
  std::unordered_set<std::string> keys;
  for (const auto& root : steam_roots(host)) {
    if (auto text = read_steam_file(root / "steamapps" / "libraryfolders.vdf")) {
      auto libs = parse_library_folders(*text);
      std::stable_partition(libs.begin(), libs.end(),
                            [](const LibraryFolder& l) { return lists_app(l, kArmaAppId); });
      for (auto& lib : libs) push_unique(out, keys, fs::path(lib.path));
    }
    push_unique(out, keys, root);
  }
  return out;
}

std::optional<fs::path> detect_arma_exe(const Host& host) {
  for (const auto& lib : steam_libraries(host)) {
    fs::path exe = lib / "steamapps" / "common" / "Arma 3" / "arma3_x64.exe";
    if (arma::is_regular_file(exe)) return exe;
  }
  return std::nullopt;
}

std::vector<fs::path> find_workshop_dirs(const Host& host) {
  std::vector<fs::path> out;
  for (const auto& lib : steam_libraries(host)) {
    fs::path dir = lib / "steamapps" / "workshop" / "content" / std::string(kArmaAppIdText);
    if (arma::is_directory(dir)) out.push_back(std::move(dir));
  }
  return out;
}

std::vector<fs::path> mod_search_dirs(const Host& host, const std::vector<fs::path>& linked_mod_dirs) {
  std::vector<fs::path> out = linked_mod_dirs;
  std::unordered_set<std::string> keys;
  for (const auto& d : out) keys.insert(path_key(d));
  for (auto& w : find_workshop_dirs(host)) push_unique(out, keys, std::move(w));
  return out;
}

std::optional<fs::path> find_mod_folder(const std::optional<fs::path>& mods_dir,
                                        const std::vector<fs::path>& search_dirs, int64_t mod_id,
                                        std::string_view folder_name) {
  if (mods_dir) {
    if (auto own = join_server_path(*mods_dir, folder_name); own && arma::is_directory(*own)) return *own;
  }
  auto candidates = orvex::linked_candidates(search_dirs, mod_id, folder_name);
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

}  // namespace orvex::arma
