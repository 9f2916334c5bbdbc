#include "logs/log_watcher.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "base/thread.h"

namespace orvex {

Status upload_logs(const LogSender& send, const LogLineSink& log, std::string_view reason, std::string summary,
                   std::vector<LogFile> files) {
  LogUpload upload{std::string(reason), std::move(summary), std::move(files)};
  auto sent = send(upload);
  if (sent) {
    log("INFO", fmt::format("sent the logs to the community's staff ({})", reason));
  } else {
    log("WARN", fmt::format("couldn't send the logs ({}): {}", reason, sent.error().full_text()));
  }
  return sent;
}

void LogWatcher::pass() {
  Clock& clock = *d_.clock;
  LogReports& reports = *d_.reports;

  auto slots = reports.slots();
  if (!slots.first_error && !slots.staff_request) {
    reports.wait(d_.idle_wait);
    slots = reports.slots();
  }

  auto send = d_.connect ? d_.connect() : std::nullopt;
  if (!send) {
    clock.sleep_for(kLogRetryPause);
    return;
  }
  bool failed = false;

  if (d_.log_folder) {
    auto crashed_path = *d_.log_folder / "crashed";
    auto crashed = read_crash_summary(crashed_path);
    if (crashed) {
      if (upload_logs(*send, d_.log, "crash", *crashed, collect_log_files(d_.log_folder))) {
        std::error_code ec;
        fs::remove(crashed_path, ec);
      } else {
        failed = true;
      }
    }
  }

  auto arma = d_.arma_dir ? d_.arma_dir() : std::nullopt;
  if (arma) {
    auto now = clock.wall_now();
    auto since = read_arma_checked(d_.log_folder, now);
    auto dumps = crash_dumps_since(*arma, since);
    if (dumps.empty()) {
      write_arma_checked(d_.log_folder, now);
    } else {
      auto files = collect_log_files(d_.log_folder);
      if (auto rpt = find_crash_rpt(*arma, dumps.back())) {
        if (auto tail = read_file_tail(*rpt, kRptTailBytes))
          files.push_back({utf8_lossy(rpt->filename().native()), std::move(*tail)});
      }
      std::string name = utf8_lossy(dumps.back().filename().native());
      std::string summary = dumps.size() == 1
                                ? fmt::format("Arma 3 crashed ({})", name)
                                : fmt::format("Arma 3 crashed {} times, the last one {}", dumps.size(), name);
      d_.log("ERROR", summary);
      if (upload_logs(*send, d_.log, "arma_crash", summary, std::move(files)))
        write_arma_checked(d_.log_folder, now);
      else
        failed = true;
    }
  }

  if (slots.staff_request) {
    auto files = collect_log_files(d_.log_folder);
    if (arma) {
      if (auto rpt = newest_rpt(*arma)) {
        if (auto tail = read_file_tail(*rpt, kRptTailBytes))
          files.push_back({utf8_lossy(rpt->filename().native()), std::move(*tail)});
      }
    }
    if (upload_logs(*send, d_.log, "requested", "staff asked for the logs", std::move(files)))
      reports.clear_staff_request_if(*slots.staff_request);
    else
      failed = true;
  }

  if (slots.first_error) {
    if (last_error_upload_) {
      auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic_now() - *last_error_upload_);
      if (since < kErrorUploadSpacing) {
        clock.sleep_for(kLogRetryPause);
        return;
      }
    }
    clock.sleep_for(kErrorSettle);
    if (upload_logs(*send, d_.log, "error", *slots.first_error, collect_log_files(d_.log_folder))) {
      last_error_upload_ = clock.monotonic_now();
      reports.clear_first_error();
    } else {
      clock.sleep_for(kLogRetryPause);
      return;
    }
  }

  if (failed) clock.sleep_for(kLogRetryPause);
}

void LogWatcher::run() {
  for (;;) {
    // A pass that blew up would otherwise be retried at once, over and over.
    if (!run_guarded([this] { pass(); }, "the log watcher")) d_.clock->sleep_for(kLogRetryPause);
  }
}

}  // namespace orvex
