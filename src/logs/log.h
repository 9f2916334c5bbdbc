#pragma once
// The launcher's log file (logs/launcher.log with one older generation), the crash hook,
// and the report slots through which the log watcher learns what to upload.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace orvex {

// A log file that has grown beyond this is moved to launcher.1.log.
inline constexpr uint64_t kLogRotateBytes = 2097152;

// UTC as 2026-01-31 23:59:59; a time before 1970 gives 1970-01-01 00:00:00.
std::string format_log_time(Clock::Wall t);

// Writes launcher.log in one folder. Thread-safe. The launcher has one, installed by
// start_logging; tests make their own.
class LogWriter {
 public:
  // Opens (and if too large, first rotates) folder/launcher.log. Failures leave it without a
  // file; nothing is reported.
  LogWriter(std::filesystem::path folder, Clock& clock);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Never fails: lines that cannot be written are dropped. A crash path gives up on the lock
  // after a while instead of waiting for ever.
  void write_line(std::string_view level, std::string_view message, bool crash_path = false) noexcept;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  void open_log_file();
  void write_checked(std::string_view data);

  const std::filesystem::path folder_;
  Clock& clock_;
  std::timed_mutex mu_;
  std::string last_key_;
  uint32_t repeats_ = 0;
  uint64_t written_ = 0;
  int fd_ = -1;
};

// Creates config_dir/logs, installs the process-wide writer (the first one stays), installs
// the crash hook over the one set before, and writes the starting line.
void start_logging(const std::filesystem::path& config_dir);

// Before start_logging these drop the line.
void write_log_line(std::string_view level, std::string_view message);
void log_info(std::string_view message);
// Also holds the message as the first error for the log upload, unless one is held.
void log_error(std::string_view message);

// The logs folder, or none before start_logging.
std::optional<std::filesystem::path> log_folder_path();

// What the log watcher is asked to upload. Every change of a slot wakes all waiters.
class LogReports {
 public:
  struct Slots {
    std::optional<std::string> first_error;
    std::optional<std::string> staff_request;
  };

  Slots slots() const;
  // Fills first_error when it is empty; true when it did.
  bool offer_first_error(std::string_view message);
  // Holds a staff request; the same text again changes nothing. True when it changed.
  bool request_upload(std::string_view text);
  void clear_first_error();
  // Empties staff_request only if it still holds `text`, so a newer request stays.
  void clear_staff_request_if(std::string_view text);
  // Waits for a change for at most `limit`; returns at once when a slot is filled.
  void wait(std::chrono::nanoseconds limit);
  // How many times waiters were woken.
  uint64_t wakeups() const;

 private:
  void wake_locked();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  Slots slots_;
  uint64_t wakeups_ = 0;
};

// The process-wide slots; they need no set-up and exist before start_logging.
LogReports& log_reports();

// A staff request from the server list.
void request_log_upload(std::string_view text);

}  // namespace orvex
