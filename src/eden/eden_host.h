#pragma once
// What the relay, the review pushes and the editor jobs need of the rest of the launcher.
// The application implements it; every call reads the settings anew and none fails.

#include <filesystem>
#include <optional>
#include <vector>

#include "api/api_client.h"

namespace orvex {

class EdenHost {
 public:
  virtual ~EdenHost() = default;
  // None when both Eden settings are off, or without a community or a sign-in.
  virtual std::optional<ApiClient> eden_api_client() = 0;
  // The setting for the AI mission tools in Eden.
  virtual bool eden_tools_enabled() = 0;
  virtual std::vector<std::filesystem::path> profile_mission_dirs() = 0;
  virtual std::filesystem::path eden_backups_dir() = 0;
  virtual std::filesystem::path eden_reviews_path() = 0;
};

// "eden-backups" in the folder of the settings file (relative without a folder).
std::filesystem::path eden_backups_dir_for(const std::filesystem::path& settings_path);
// "eden-reviews.json" beside the backups folder.
std::filesystem::path eden_reviews_path_for(const std::filesystem::path& settings_path);

}  // namespace orvex
