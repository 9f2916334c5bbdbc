#pragma once
// The update download: the signature is checked before a byte is fetched, and the file is
// kept only when its size, digest and first bytes are the signed release's.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "api/info.h"
#include "base/error.h"
#include "base/ui_host.h"
#include "selfupdate/semver.h"

namespace orvex::selfupdate {

inline constexpr uint64_t kUpdateSizeCap = 300ull * 1024 * 1024;
inline constexpr size_t kUpdateReadBuffer = 256 * 1024;

struct DownloadRequest {
  const LauncherFile& file;
  std::string_view name;   // the install kind's release file name
  std::string_view magic;  // the four bytes the file must begin with
  std::filesystem::path destination;
  std::string release_key;
  UiHost* ui = nullptr;    // receives "update-progress"; none sends nothing
  uint64_t size_cap = kUpdateSizeCap;
};

// Returns the signed version. From the request on, a failure leaves no file at the
// destination; the checks before it leave the destination alone.
Result<SemVer> download_update(const ApiClient& api, const DownloadRequest& request);

}  // namespace orvex::selfupdate
