#include "selfupdate/install_kind.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/appimage.h"
#include "base/text.h"

namespace orvex::selfupdate {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool is_regular(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

InstallProbe probe_system(SystemPaths paths) {
  InstallProbe probe;
  probe.appimage = running_appimage();
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) probe.executable = fail(errno_error(ec.value()));
  else probe.executable = exe.string();
  probe.xdg_cache_home = env("XDG_CACHE_HOME");
  probe.home = env("HOME");
  probe.paths = std::move(paths);
  return probe;
}

bool is_package_install(const InstallProbe& probe) {
  if (probe.appimage) return false;
  if (!probe.executable) return false;
  const std::string exe = utf8_lossy(*probe.executable);
  const std::string installed = utf8_lossy(probe.paths.installed.string());
  if (exe != installed && exe != installed + " (deleted)") return false;
  return is_regular(probe.paths.pacman) && is_regular(probe.paths.pkexec);
}

InstallKind install_kind(const InstallProbe& probe, std::string_view release_key) {
  if (trim(release_key).empty()) return InstallKind::None;
  if (probe.appimage) return InstallKind::AppImage;
  if (is_package_install(probe)) return InstallKind::Package;
  return InstallKind::None;
}

Result<fs::path> own_launcher_path(const InstallProbe& probe) {
  if (probe.appimage) return *probe.appimage;
  if (is_package_install(probe)) return probe.paths.installed;
  if (!probe.executable) return fail(Error(probe.executable.error()).context("finding the launcher's own file"));
  return fs::path(*probe.executable);
}

std::optional<fs::path> cache_folder(const InstallProbe& probe) {
  if (probe.xdg_cache_home && !probe.xdg_cache_home->empty() && fs::path(*probe.xdg_cache_home).is_absolute())
    return fs::path(*probe.xdg_cache_home);
  if (probe.home && !probe.home->empty()) return fs::path(*probe.home) / ".cache";
  return std::nullopt;
}

std::optional<fs::path> package_download_root(const InstallProbe& probe) {
  auto cache = cache_folder(probe);
  if (!cache) return std::nullopt;
  return *cache / "orvex-launcher";
}

std::optional<fs::path> package_download_path(const InstallProbe& probe) {
  auto root = package_download_root(probe);
  if (!root) return std::nullopt;
  return *root / kPackageName;
}

fs::path update_file_for(const fs::path& own) { return fs::path(utf8_lossy(own.string()) + ".update"); }
fs::path old_file_for(const fs::path& own) { return fs::path(utf8_lossy(own.string()) + ".old"); }

}  // namespace orvex::selfupdate
