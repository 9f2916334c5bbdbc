#include "arma/steam_account.h"

#include <dirent.h>

#include <memory>

#include "arma/steam.h"
#include "arma/vdf.h"
#include "base/text.h"

namespace orvex::arma {

namespace {

constexpr std::string_view kStateFolders[] = {".steam", ".var/app/com.valvesoftware.Steam/.steam"};

std::optional<uint32_t> read_pid(std::string_view text) {
  auto n = parse_unsigned(trim(text), UINT32_MAX);
  if (!n || *n == 0) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::optional<std::string> active_process_value(std::string_view text, std::string_view key) {
  return vdf_lookup(text, {"Registry", "HKCU", "Software", "Valve", "Steam", "ActiveProcess", key});
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool steam_in_process_table(const Host& host) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(host.proc_root.c_str()), ::closedir);
  if (!dir) return false;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (!all_ascii_digits(name)) continue;
    auto comm = read_text_file(host.proc_root / std::string(name) / "comm");
    if (!comm) continue;
    std::string_view c = trim(*comm);
    if (c == "steam" || c == "steamwebhelper") return true;
  }
  return false;
}

}  // namespace

std::vector<std::shared_ptr<const std::string>> read_registry_vdfs(const Host& host) {
  std::vector<std::shared_ptr<const std::string>> out;
  if (!host.home) return out;
  for (auto folder : kStateFolders)
    if (auto text = read_steam_file(*host.home / folder / "registry.vdf")) out.push_back(std::move(text));
  return out;
}

std::optional<uint32_t> registry_active_pid(std::string_view registry_text) {
  auto v = active_process_value(registry_text, "pid");
  if (!v) return std::nullopt;
  return read_pid(*v);
}

std::optional<std::string> registry_active_user(std::string_view registry_text) {
  auto v = active_process_value(registry_text, "ActiveUser");
  if (!v) return std::nullopt;
  auto n = parse_unsigned(trim(*v), UINT32_MAX);
  if (!n || *n == 0) return std::nullopt;
  return std::to_string(kSteamIdBase + *n);
}

std::optional<std::string> loginusers_account(std::string_view loginusers_text) {
  VdfReader reader(loginusers_text);
  long depth = 0;
  std::optional<std::string> current;
  std::optional<std::string> first_valid;
  while (auto tok = reader.next()) {
    if (tok->is_open_brace()) {
      ++depth;
    } else if (tok->is_close_brace()) {
      --depth;
      if (depth < 2) current.reset();
    } else if (depth == 1) {
      auto next = reader.peek();
      if (!next) break;
      if (!next->is_open_brace()) continue;
      auto id = parse_unsigned(tok->text(), UINT64_MAX);
      if (id && *id > kSteamIdBase) {
        current = std::to_string(*id);
        if (!first_valid) first_valid = current;
      } else {
        current.reset();
      }
    } else if (depth == 2) {
      auto next = reader.peek();
      if (!next) break;
      if (!next->is_string()) continue;
      reader.next();
      if (tok->name_equals("MostRecent") && next->text_equals("1") && current) return current;
    }
  }
  return first_valid;
}

bool process_alive(const Host& host, uint32_t pid) {
  return arma::path_exists(host.proc_root / std::to_string(pid));
}

bool is_steam_running(const Host& host) {
  for (const auto& text : read_registry_vdfs(host))
    if (auto pid = registry_active_pid(*text); pid && process_alive(host, *pid)) return true;
  if (host.home) {
    for (auto folder : kStateFolders) {
      auto text = read_steam_file(*host.home / folder / "steam.pid");
      if (!text) continue;
      if (auto pid = read_pid(*text); pid && process_alive(host, *pid)) return true;
    }
  }
  return steam_in_process_table(host);
}

std::optional<std::string> steam_account_id(const Host& host) {
  for (const auto& text : read_registry_vdfs(host))
    if (auto id = registry_active_user(*text)) return id;
  for (const auto& root : steam_roots(host)) {
    auto text = read_steam_file(root / "config" / "loginusers.vdf");
    if (!text) continue;
    if (auto id = loginusers_account(*text)) return id;
  }
  return std::nullopt;
}

}  // namespace orvex::arma
