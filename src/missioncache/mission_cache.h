#pragma once
// Arma's mission cache: where it is, which listed mission files may be written there, which
// are there already, and the download of one file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "api/sessions.h"
#include "base/error.h"
#include "base/host.h"
#include "proton/discovery.h"
#include "settings/settings.h"

namespace orvex::missions {

namespace fs = std::filesystem;

// Larger mission files are only marked, never fetched ahead.
inline constexpr uint64_t kPrefetchSizeLimit = 512ull << 20;
inline constexpr std::string_view kPartialSuffix = ".orvex-part";

// One listed mission file to check or download.
struct MissionFetch {
  int64_t session_id = 0;
  std::string file_name;
  uint64_t size = 0;
  std::string sha256;  // lower case
  bool operator==(const MissionFetch&) const = default;
};

// F/Arma 3/MPMissionsCache when F/Arma 3 is a folder.
std::optional<fs::path> mission_cache_in(const fs::path& local_app_data);
std::optional<fs::path> prefix_mission_cache_dir(const std::optional<proton::ProtonInstall>& install);
// The cache of the chosen Arma and its Proton prefix; none when any of them can't be found.
std::optional<fs::path> mission_cache_dir(const Host& host, const Settings& settings);

// Whether a community's file name may become a file in the cache folder: it never names
// anything outside it, hidden, or a path.
bool is_safe_mission_file_name(std::string_view name);

// The mission's fetch when it is complete, installed and safely named.
std::optional<MissionFetch> mission_candidate(int64_t session_id, const SessionMission& mission);

// Every `cached` becomes null; with a folder, every candidate's becomes true or false.
void mark_cached_missions(const std::optional<fs::path>& folder, std::vector<Session>& sessions);

// The candidates small enough to fetch ahead, each file name (ignoring ASCII case) once, the
// first listing winning.
std::vector<MissionFetch> missions_to_prefetch(const std::vector<Session>& sessions);

// Whether folder/file name is the listed file (same length and SHA-256).
bool mission_file_cached(const fs::path& folder, const MissionFetch& fetch);

// Downloads one file into the folder through its partial file; only a complete file with the
// listed digest takes its name.
Status download_mission(const ApiClient& api, const fs::path& folder, const MissionFetch& fetch);

struct FetchedMissions {
  std::vector<std::string> downloaded;
  // File name and the failure's full text.
  std::vector<std::pair<std::string, std::string>> failures;
};

// Fetches, one after another, the listed files the cache doesn't hold yet.
FetchedMissions fetch_missions_ahead(const ApiClient& api, const fs::path& folder,
                                     const std::vector<Session>& sessions);

}  // namespace orvex::missions
