#include "proton/setup_commands.h"

#include "arma/steam.h"
#include "arma/steam_account.h"
#include "proton/command.h"
#include "proton/prefix.h"

namespace orvex::proton {

ProtonStatus proton_status(const Host& host, const Settings& settings) {
  ProtonStatus status;
  status.steam_running = arma::is_steam_running(host);
  status.needs_steam_run = needs_steam_run(host);
  auto install = proton_for_arma(host, settings);
  if (!install) {
    status.error = install.error().message;
    return status;
  }
  status.prefix_ready = prefix_exists(*install);
  status.battleye_runtime = find_battleye_runtime(host, *install).has_value();
  status.proton = std::move(*install);
  return status;
}

std::vector<arma::Profile> list_profiles_blocking(const Host& host, const Settings& settings) {
  std::optional<ProtonInstall> install;
  if (settings.arma_exe && arma::is_regular_file(*settings.arma_exe)) {
    if (auto found = find_proton(host, *settings.arma_exe, settings.proton_dir)) install = std::move(*found);
  }
  return prefix_profiles(install);
}

Result<std::string> detect_arma_reply(const Host& host) {
  json::Writer w;
  if (auto r = json::write(w, arma::detect_arma_exe(host)); !r) return fail(std::move(r.error()));
  return w.take();
}

Result<std::string> workshop_dirs_reply(const Host& host) {
  json::Writer w;
  if (auto r = json::write(w, arma::find_workshop_dirs(host)); !r) return fail(std::move(r.error()));
  return w.take();
}

Result<std::string> proton_status_json(const ProtonStatus& status) { return json::to_json(status); }

Result<std::string> proton_status_reply(const Host& host, const Settings& settings) {
  return proton_status_json(proton_status(host, settings));
}

Result<std::string> list_profiles_reply(const Host& host, const Settings& settings) {
  json::Writer w;
  if (auto r = arma::write_profiles(w, list_profiles_blocking(host, settings)); !r) return fail(std::move(r.error()));
  return w.take();
}

}  // namespace orvex::proton
