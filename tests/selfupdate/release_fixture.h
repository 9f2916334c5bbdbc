#pragma once
// A community panel that publishes a signed launcher release, and a window that records events.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ui_host.h"
#include "support/recording_ui.h"
#include "selfupdate/install_kind.h"
#include "signing.h"
#include "support/fake_panel.h"

namespace orvex::testing {

// An AppImage-shaped file: the ELF magic and some bytes.
inline std::string appimage_bytes(size_t size = 100'000) {
  std::string b = "\x7f" "ELF";
  b.reserve(size);
  for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<char>('a' + i % 26));
  return b;
}

inline std::string package_bytes(size_t size = 50'000) {
  std::string b = "\x28\xb5\x2f\xfd";
  b.resize(size, 'p');
  return b;
}

struct Release {
  std::string name = std::string(selfupdate::kAppImageName);
  std::string version = "1.4.0";         // as listed
  std::string signed_version = "1.4.0";  // as signed
  std::string bytes = appimage_bytes();
  std::string url = "/releases/orvex-launcher.AppImage";
};

// The listed file record and the script serving its bytes.
inline nlohmann::json publish(FakePanel& panel, const TestSigner& signer, const Release& r,
                              RouteScript script = {}) {
  script.status = 200;
  script.body = r.bytes;
  script.content_type = "application/octet-stream";
  panel.script_path("GET", r.url, script);
  nlohmann::json file = {{"kind", "linux"},
                         {"name", r.name},
                         {"url", r.url},
                         {"version", r.version},
                         {"size", r.bytes.size()},
                         {"sha256", sha256_hex(r.bytes)},
                         {"signature", signer.sign(selfupdate::kAppImageName == std::string_view(r.name)
                                                       ? selfupdate::kAppImageName
                                                       : std::string_view(r.name),
                                                   r.signed_version, sha256_hex(r.bytes))}};
  panel.set_info({{"name", "Test"},
                  {"enabled", true},
                  {"api_version", 1},
                  {"launcher", {{"version", r.version}, {"files", {file}}}}});
  return file;
}

}  // namespace orvex::testing
