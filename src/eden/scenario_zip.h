#pragma once
// Packs a scenario folder into a zip archive in memory, for the community's mission tools.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex {

inline constexpr uint64_t kScenarioZipLimit = 32ull * 1024 * 1024;

// Every regular file under the folder, named "{name}/{relative path}", deflated, dated
// 1980-01-01 and mode 0644. Links (even one swapped in after the listing), pipes, devices and
// sockets are skipped: nothing outside the folder is ever packed, and no read can block. The limit counts the bytes actually read,
// whatever sizes the files claim.
Result<std::string> zip_scenario_folder(const std::filesystem::path& folder, std::string_view name,
                                        uint64_t limit = kScenarioZipLimit);

}  // namespace orvex
