#include "proton/command.h"

#include <sys/stat.h>

#include "arma/steam.h"
#include "arma/steam_account.h"
#include "base/text.h"
#include "logs/log.h"
#include "proton/prefix.h"

namespace orvex::proton {

namespace {

bool is_executable_file(const fs::path& p) {
  struct stat st;
  if (p.empty() || contains_nul(p.native()) || ::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

std::optional<fs::path> find_nix_program(const Host& host, std::string_view name) {
  std::vector<fs::path> candidates;
  std::string path_var = std::string(host.var("PATH").value_or(""));
  size_t start = 0;
  for (;;) {
    size_t colon = path_var.find(':', start);
    std::string entry = path_var.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    candidates.push_back(entry.empty() ? fs::path(std::string(name)) : fs::path(entry) / std::string(name));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  candidates.push_back(host.nix_system_bin / std::string(name));
  if (auto user = host.var("USER"))
    candidates.push_back(host.nix_per_user_profiles / std::string(*user) / "bin" / std::string(name));
  if (host.home) candidates.push_back(*host.home / ".nix-profile" / "bin" / std::string(name));
  for (auto& c : candidates)
    if (is_executable_file(c)) return std::move(c);
  return std::nullopt;
}

bool needs_steam_run(const Host& host) {
  return arma::path_exists(host.nixos_marker) && !find_nix_program(host, "steam-run");
}

void strip_appimage_env(Environment& env) {
  if (!env.contains("APPIMAGE")) return;
  for (auto name : kAppImageVariables) env.remove(name);
}

Result<ProcessSpec> proton_command(const Host& host, const ProtonInstall& install, std::string_view program,
                                   const std::vector<std::string>& args,
                                   const std::optional<fs::path>& working_dir, bool battleye) {
  fs::path script = install.proton_dir / "proton";
  if (!arma::is_regular_file(script))
    return fail("Proton isn't at " + utf8_lossy(install.proton_dir.native()) +
                " any more; choose it again in Settings");
  ProcessSpec plan;
  if (arma::path_exists(host.nixos_marker)) {
    auto steam_run = find_nix_program(host, "steam-run");
    if (!steam_run)
      return fail(
          "on NixOS, Proton runs through steam-run: add `programs.steam.enable = true;` and `steam-run` to your "
          "configuration, rebuild, then press Play again");
    plan.program = *steam_run;
    plan.args.push_back(script.native());
  } else {
    plan.program = script;
  }
  plan.args.emplace_back("run");
  plan.args.emplace_back(program);
  plan.args.insert(plan.args.end(), args.begin(), args.end());
  plan.working_dir = working_dir;
  plan.env = host.env;
  strip_appimage_env(plan.env);
  const std::string app_id(arma::kArmaAppIdText);
  plan.env.set("STEAM_COMPAT_DATA_PATH", install.compat_data.native());
  plan.env.set("STEAM_COMPAT_CLIENT_INSTALL_PATH", install.steam.native());
  plan.env.set("STEAM_COMPAT_INSTALL_PATH", (install.library / "steamapps" / "common" / "Arma 3").native());
  plan.env.set("SteamAppId", app_id);
  plan.env.set("SteamGameId", app_id);
  plan.env.set("STEAM_COMPAT_APP_ID", app_id);
  if (battleye) {
    auto runtime = find_battleye_runtime(host, install);
    if (!runtime)
      return fail("this server uses BattlEye, which needs Steam's \"" + std::string(kBattlEyeRuntimeFolder) +
                  "\" on Linux; install it from your Steam library (steam://install/" +
                  std::to_string(kBattlEyeRuntimeAppId) + ") and press Play again");
    plan.env.set("PROTON_BATTLEYE_RUNTIME", runtime->native());
  }
  return plan;
}

CommandResult<ProcessSpec> proton_command_for_arma(const Host& host, const Settings& settings,
                                                   std::string_view program, const std::vector<std::string>& args,
                                                   const std::optional<fs::path>& working_dir, bool battleye) {
  auto install = proton_for_arma(host, settings);
  if (!install) return std::unexpected(std::move(install.error()));
  if (!prefix_exists(*install))
    return std::unexpected(command_error(
        CommandErrorKind::setup,
        "Arma 3's Proton prefix doesn't exist yet: in Steam, set Arma 3 to use Proton (Properties → "
        "Compatibility), start it once, then come back"));
  auto plan = proton_command(host, *install, program, args, working_dir, battleye);
  if (!plan) return std::unexpected(to_command_error(std::move(plan.error())));
  return std::move(*plan);
}

CommandResult<void> launch_via_proton(const Host& host, const Settings& settings, std::string_view program,
                                      const std::vector<std::string>& args, const fs::path& arma_exe,
                                      bool battleye,
                                      const std::optional<std::pair<std::string, std::string>>& extra_env) {
  if (!arma::is_steam_running(host))
    return std::unexpected(command_error(CommandErrorKind::error,
                                         "Steam isn't running: start Steam (Arma 3 signs in through it), then "
                                         "press Play again"));
  std::optional<fs::path> working_dir;
  if (arma_exe.has_parent_path() && arma_exe.parent_path() != arma_exe) working_dir = arma_exe.parent_path();
  auto plan = proton_command_for_arma(host, settings, program, args, working_dir, battleye);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (extra_env) plan->env.set(extra_env->first, extra_env->second);
  if (auto started = start_detached_process(*plan); !started)
    return std::unexpected(general_command_error("couldn't start Arma 3: " + started.error().full_text()));
  return {};
}

std::string windows_path(const fs::path& path) {
  std::string text = utf8_lossy(path.native());
  if (text.empty()) return text;
  bool absolute = text.front() == '/';
  for (auto& c : text)
    if (c == '/') c = '\\';
  return absolute ? "Z:" + text : text;
}

std::vector<std::string> windows_paths(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(windows_path(p));
  return out;
}

}  // namespace orvex::proton
