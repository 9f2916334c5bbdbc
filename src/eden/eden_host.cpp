#include "eden/eden_host.h"

namespace orvex {

std::filesystem::path eden_backups_dir_for(const std::filesystem::path& settings_path) {
  return settings_path.parent_path() / "eden-backups";
}

std::filesystem::path eden_reviews_path_for(const std::filesystem::path& settings_path) {
  return eden_backups_dir_for(settings_path).parent_path() / "eden-reviews.json";
}

}  // namespace orvex
