#pragma once
// The log watcher: sends the launcher's logs to the community's staff when the launcher or
// Arma 3 crashed, when the staff ask for them and on the first error. It learns of requests and
// errors through LogReports, of the launcher's crashes through logs/crashed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "logs/log.h"
#include "logs/log_files.h"

namespace orvex {

// Sends one upload to the chosen community; 404 and 429 count as delivered.
using LogSender = std::function<Status(const LogUpload&)>;
using LogLineSink = std::function<void(std::string_view level, std::string_view message)>;

struct LogWatcherDeps {
  Clock* clock = &system_clock();
  LogReports* reports = &log_reports();
  std::optional<std::filesystem::path> log_folder;
  // The sender of the chosen community, or none while no community is chosen or nobody is
  // signed in to it.
  std::function<std::optional<LogSender>()> connect;
  // Arma 3's AppData folder in its Proton prefix, or none while it can't be found.
  std::function<std::optional<std::filesystem::path>()> arma_dir;
  LogLineSink log = [](std::string_view level, std::string_view message) { write_log_line(level, message); };
  // How long a pass waits for a report when none is pending.
  std::chrono::nanoseconds idle_wait = std::chrono::seconds(60);
};

inline constexpr std::chrono::seconds kLogRetryPause{60};
inline constexpr std::chrono::seconds kErrorUploadSpacing{600};
// Lets the lines logged right after the error into the bundle.
inline constexpr std::chrono::seconds kErrorSettle{3};

// Sends and logs the outcome ("sent the logs to the community's staff ({reason})" or the WARN
// "couldn't send the logs ({reason}): {error}"); the failure goes back to the caller.
Status upload_logs(const LogSender& send, const LogLineSink& log, std::string_view reason, std::string summary,
                   std::vector<LogFile> files);

class LogWatcher {
 public:
  explicit LogWatcher(LogWatcherDeps deps) : d_(std::move(deps)) {}

  // One pass: waits for a report (at most idle_wait), then deals with a launcher crash, new
  // Arma 3 crash dumps, a staff request and the first error, in that order.
  void pass();
  // Passes for ever; a pass that throws is reported as a crash and the next one follows a pause.
  [[noreturn]] void run();

 private:
  LogWatcherDeps d_;
  std::optional<Clock::Monotonic> last_error_upload_;
};

}  // namespace orvex
