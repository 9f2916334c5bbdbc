#pragma once
// What the log watcher sends: tails of the launcher's own logs and of Arma 3's RPT logs, the
// crash dumps Arma 3 left, and the file that remembers how far those dumps have been dealt with.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace orvex {

namespace fs = std::filesystem;

// How much of the launcher's own logs one upload carries, and when launcher.1.log is worth adding.
inline constexpr uint64_t kLogBundleBudget = 786432;
inline constexpr uint64_t kPreviousLogMinimum = 16384;
inline constexpr uint64_t kRptTailBytes = 2097152;
// A crash's description, sent as the summary of its upload, is held to the launcher logs' budget.
inline constexpr uint64_t kCrashSummaryBudget = kLogBundleBudget;
// An RPT log belongs to a dump when it was last written no later than this after the dump.
inline constexpr std::chrono::seconds kRptAfterDump{60};

struct LogFile {
  std::string name;
  std::string text;
  bool operator==(const LogFile&) const = default;
};

// The body of POST /logs.
struct LogUpload {
  std::string reason;
  std::string summary;
  std::vector<LogFile> files;
};

// {"reason","summary","os":"linux","files":[{"name","text"}...]}, compact.
std::string log_upload_json(const LogUpload& upload);

// The last `limit` bytes of a file as text (invalid UTF-8 replaced). A cut file loses its first,
// partial line and starts with "[… the first {} KB were left out]". Only a regular file with no
// other name is read, and a link at the last component is not followed: whatever is read may be
// uploaded.
Result<std::string> read_file_tail(const fs::path& path, uint64_t limit);

// The crash description in logs/crashed as an upload's summary: none unless it is a regular file
// (not a link of either kind) of UTF-8 text. A longer one keeps its first kCrashSummaryBudget
// bytes (whole characters) and ends with a line "[… the rest was left out]".
std::optional<std::string> read_crash_summary(const fs::path& path);

// The tails of launcher.log and, when the budget leaves room, launcher.1.log in front of it.
// Empty without a logs folder.
std::vector<LogFile> collect_log_files(const std::optional<fs::path>& log_folder);

struct DatedFile {
  fs::path path;
  Clock::Wall modified;
};

// Entries whose name ends (ignoring ASCII case) with one of `endings`, in listing order.
// Links are not followed; entries that cannot be looked at are skipped.
std::vector<DatedFile> list_files_by_extension(const fs::path& folder, const std::vector<std::string_view>& endings);

// The .mdmp and .bidmp files modified strictly after `since`, oldest first.
std::vector<fs::path> crash_dumps_since(const fs::path& folder, Clock::Wall since);

// The newest RPT log modified no later than a minute after the dump.
std::optional<fs::path> find_crash_rpt(const fs::path& folder, const fs::path& dump);

// The newest RPT log of the folder (of equal times, the one listed last).
std::optional<fs::path> newest_rpt(const fs::path& folder);

// How far Arma 3's crash dumps have been dealt with. A missing or unreadable file (or no logs
// folder) gives `now`, which is written first.
Clock::Wall read_arma_checked(const std::optional<fs::path>& log_folder, Clock::Wall now);
// Whole seconds since 1970; failures are ignored.
void write_arma_checked(const std::optional<fs::path>& log_folder, Clock::Wall time);

}  // namespace orvex
