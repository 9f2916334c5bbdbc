#pragma once
// Whether Steam's client runs, and which Steam account plays on this machine, from Steam's
// files under the home folder and the process table.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"

namespace orvex::arma {

// Individual accounts: Steam ID = this base + the 32-bit account number.
inline constexpr uint64_t kSteamIdBase = 76561197960265728ull;

// The registry.vdf texts of the native and the Flatpak state folders that can be read.
std::vector<std::shared_ptr<const std::string>> read_registry_vdfs(const Host& host);
std::optional<uint32_t> registry_active_pid(std::string_view registry_text);
std::optional<std::string> registry_active_user(std::string_view registry_text);
std::optional<std::string> loginusers_account(std::string_view loginusers_text);
// Whether proc_root/<pid> exists.
bool process_alive(const Host& host, uint32_t pid);

bool is_steam_running(const Host& host);
std::optional<std::string> steam_account_id(const Host& host);

}  // namespace orvex::arma
