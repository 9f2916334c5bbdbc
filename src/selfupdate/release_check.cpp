#include "selfupdate/release_check.h"

#include "api/api_client.h"
#include "base/text.h"
#include "selfupdate/semver.h"

template <>
struct orvex::json::Record<orvex::selfupdate::UpdateInfo> {
  using T = orvex::selfupdate::UpdateInfo;
  static constexpr std::string_view name = "struct UpdateInfo";
  static constexpr auto fields = std::make_tuple(
      json::field("version", &T::version), json::field("url", &T::url), json::field("auto", &T::auto_install));
};

namespace orvex::selfupdate {

bool release_file_matches_os(std::string_view name) {
  return ends_with_ignore_ascii_case(name, ".appimage") || ends_with_ignore_ascii_case(name, ".pkg.tar.zst");
}

const LauncherFile* installable_file(const Info& info, std::string_view name) {
  if (!info.launcher) return nullptr;
  for (const auto& f : info.launcher->files) {
    if (f.name.size() == name.size() && equals_ignore_ascii_case(f.name, name) && f.signature &&
        !f.url.empty() && f.url.front() == '/')
      return &f;
  }
  return nullptr;
}

std::optional<UpdateInfo> pick_update(std::string_view address, const Info& info, std::string_view own_version,
                                      bool package) {
  if (!info.launcher || info.launcher->files.empty()) return std::nullopt;
  const LauncherBuild& build = *info.launcher;
  const std::string* choice = nullptr;
  for (const auto& f : build.files) {
    if (!release_file_matches_os(f.name)) continue;
    if (!choice || !is_newer_version(*choice, f.version)) choice = &f.version;
  }
  if (!choice || !is_newer_version(*choice, own_version)) return std::nullopt;

  std::string_view base = address;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  UpdateInfo out;
  out.version = *choice;
  out.url = std::string(base);
  out.url += (!build.page.empty() && build.page.front() == '/') ? build.page : std::string("/download");
  const LauncherFile* file = installable_file(info, package ? kPackageName : kAppImageName);
  out.auto_install = file && file->version == *choice;
  return out;
}

Result<std::optional<UpdateInfo>> check_update(std::shared_ptr<net::HttpClient> http, std::string_view address,
                                               const InstallProbe& probe, std::string_view release_key) {
  ApiClient api = new_api_client(std::move(http), address, std::nullopt);
  auto info = get_info(api);
  if (!info) return fail(std::move(info.error()));
  const bool package = is_package_install(probe);
  auto picked = pick_update(address, *info, kOwnVersion, package);
  if (picked && install_kind(probe, release_key) == InstallKind::None) picked->auto_install = false;
  return picked;
}

std::string update_info_json(const std::optional<UpdateInfo>& info) {
  json::Writer w;
  // Only texts and a boolean: writing cannot fail.
  (void)json::write(w, info);
  return w.take();
}

}  // namespace orvex::selfupdate
