#pragma once
// An EdenHost over a temporary config folder, signed in to a fake panel or not at all.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "eden/eden_host.h"
#include "net/http_client.h"

namespace orvex::testing {

class FakeEdenHost : public EdenHost {
 public:
  FakeEdenHost() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-host-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) config = tmpl;
  }
  ~FakeEdenHost() override {
    std::error_code ec;
    std::filesystem::remove_all(config, ec);
  }

  // Signed in at `base` with `token`.
  void sign_in(std::string base, std::string token) {
    auto http = net::HttpClient::create();
    if (http) client = ApiClient{std::move(base), std::move(token), *http};
  }

  std::optional<ApiClient> eden_api_client() override { return client; }
  bool eden_tools_enabled() override { return tools; }
  std::vector<std::filesystem::path> profile_mission_dirs() override { return mission_dirs; }
  std::filesystem::path eden_backups_dir() override { return eden_backups_dir_for(config / "settings.json"); }
  std::filesystem::path eden_reviews_path() override { return eden_reviews_path_for(config / "settings.json"); }

  std::filesystem::path config;
  std::optional<ApiClient> client;
  bool tools = true;
  std::vector<std::filesystem::path> mission_dirs;
};

}  // namespace orvex::testing
