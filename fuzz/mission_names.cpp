// A community's mission file names, alone and inside today's sessions: an accepted name is
// always one plain file inside the cache folder.
#include <filesystem>

#include "api/sessions.h"
#include "fuzz_target.h"
#include "missioncache/mission_cache.h"

namespace {

void check_name(std::string_view name) {
  if (!orvex::missions::is_safe_mission_file_name(name)) return;
  const std::filesystem::path folder = "/cache";
  const std::filesystem::path joined = folder / std::string(name);
  if (joined.parent_path() != folder || joined.filename() != std::string(name) ||
      name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos || name.starts_with('.'))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = orvex::fuzz::text_of(data, size);
  check_name(text);
  if (auto sessions = orvex::read_sessions_resp(text)) {
    orvex::missions::mark_cached_missions(std::nullopt, sessions->sessions);
    for (const auto& fetch : orvex::missions::missions_to_prefetch(sessions->sessions)) {
      check_name(fetch.file_name);
      if (fetch.size > orvex::missions::kPrefetchSizeLimit) __builtin_trap();
    }
  }
  return 0;
}
