#pragma once
// The release check: whether the community offers a newer launcher for Linux, where its
// download page is, and whether this copy can install it itself.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/info.h"
#include "base/error.h"
#include "base/json.h"
#include "net/http_client.h"
#include "selfupdate/install_kind.h"

namespace orvex::selfupdate {

struct UpdateInfo {
  std::string version;  // as the community serves it
  std::string url;      // the community's download page
  bool auto_install = false;
};

// True when the name ends in ".appimage" or ".pkg.tar.zst", ignoring ASCII case.
bool release_file_matches_os(std::string_view name);

// The newest Linux release newer than `own_version`. `package` says which file this copy
// would install: the package, else the AppImage.
std::optional<UpdateInfo> pick_update(std::string_view address, const Info& info, std::string_view own_version,
                                      bool package);

// The first listed file of that name (ASCII case ignored) with a signature and a url
// beginning with "/"; later entries are not looked at.
const LauncherFile* installable_file(const Info& info, std::string_view name);

// GET /info without a sign-in token, then the pick narrowed by what this copy can do.
Result<std::optional<UpdateInfo>> check_update(std::shared_ptr<net::HttpClient> http, std::string_view address,
                                               const InstallProbe& probe, std::string_view release_key);

// {"version","url","auto"} in this order, or null.
std::string update_info_json(const std::optional<UpdateInfo>& info);

}  // namespace orvex::selfupdate
