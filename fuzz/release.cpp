// A release's signature file, its version and base64 texts, and the community's release records
// (/info's launcher) with the release check's pick from them.
#include "api/info.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "fuzz_target.h"
#include "selfupdate/release_check.h"
#include "selfupdate/release_signature.h"
#include "selfupdate/semver.h"

namespace {

// The public key of the seed corpus's signer (libsodium seed of 32 bytes of 7).
constexpr std::string_view kKey = "6kpsY+KcUgq+9VB7Ey7F+ZVHdq6+vnuSQh7qaRRG0iw=";

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The update record as the page reads it back.
struct ShownUpdate {
  std::string version;
  std::string url;
  bool auto_install = false;
};

}  // namespace

template <>
struct orvex::json::Record<ShownUpdate> {
  static constexpr std::string_view name = "struct ShownUpdate";
  static constexpr auto fields = std::make_tuple(json::field("version", &ShownUpdate::version),
                                                 json::field("url", &ShownUpdate::url),
                                                 json::field("auto", &ShownUpdate::auto_install));
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  using namespace orvex::selfupdate;
  auto text = fuzz::text_of(data, size);
  (void)verify_release_signature("orvex-launcher.AppImage", kKey, text);
  (void)decode_base64_strict(text);

  // A version written in its standard form reads back as the same version; the order is one.
  auto line = text.substr(0, text.find('\n'));
  auto rest = text.substr(line.size() < text.size() ? line.size() + 1 : text.size());
  auto second = rest.substr(0, rest.find('\n'));
  if (auto v = parse_semver(line)) {
    auto again = parse_semver(v->text());
    check(again && again->text() == v->text() && compare_versions(*v, *again) == 0);
    if (auto w = parse_semver(second)) check(compare_versions(*v, *w) == -compare_versions(*w, *v));
    (void)is_newer_version(line, "1.0.0");
  }

  auto info = read_info(text);
  if (!info) return 0;
  for (std::string_view name : {kAppImageName, kPackageName}) {
    if (const LauncherFile* file = installable_file(*info, name)) {
      check(equals_ignore_ascii_case(file->name, name) && file->signature && file->url.starts_with('/'));
    }
  }
  for (bool package : {false, true}) {
    auto picked = pick_update("https://orvex.example/", *info, "1.0.0", package);
    if (picked) {
      check(is_newer_version(picked->version, "1.0.0"));
      check(picked->url.starts_with("https://orvex.example/"));
      if (picked->auto_install) check(installable_file(*info, package ? kPackageName : kAppImageName));
    }
    auto shown = update_info_json(picked);
    if (!picked) {
      check(shown == "null");
      continue;
    }
    auto back = json::parse_as<ShownUpdate>(shown);
    check(back && back->version == picked->version && back->url == picked->url &&
          back->auto_install == picked->auto_install);
  }
  return 0;
}
