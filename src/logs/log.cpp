#include "logs/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/files.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/version.h"


namespace orvex {
namespace {

#if defined(__linux__)
constexpr const char* kOs = "linux";
#else
constexpr const char* kOs = "unknown";
#endif
#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

// How long a crashing thread waits for the writer before it gives up on the log line.
constexpr auto kCrashLockWait = std::chrono::seconds(5);

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// Trailing white space goes; continuation lines are indented so one message stays visibly one.
std::string log_text(std::string_view message) {
  std::string_view t = trim_end(message);
  std::string out;
  out.reserve(t.size() + 16);
  for (char c : t) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

std::atomic<LogWriter*> g_writer{nullptr};

// The crash hook's own state, set once by the first start_logging.
std::once_flag g_hook_once;
const std::filesystem::path* g_crash_folder = nullptr;
CrashHandler g_previous_crash = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

void crash_hook(const std::string& description) {
  try {
    if (auto* w = g_writer.load(std::memory_order_acquire))
      w->write_line("ERROR", "the launcher crashed: " + description, true);
    if (g_crash_folder) {
      // Replaced, never written through whatever stands at the name.
      if (auto fd = create_fresh_file(*g_crash_folder / "crashed")) (void)write_all(fd->get(), description);
    }
  } catch (...) {
  }
  if (g_previous_crash) {
    g_previous_crash(description);
  } else {
    std::fprintf(stderr, "the launcher crashed: %s\n", description.c_str());
  }
}

[[noreturn]] void terminate_hook() {
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    try {
      std::string description = "terminate called without an active exception";
      if (auto ep = std::current_exception()) {
        try {
          std::rethrow_exception(ep);
        } catch (...) {
          description = describe_current_exception("uncaught exception");
        }
      }
      report_crash(description);
    } catch (...) {
    }
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string format_log_time(Clock::Wall t) {
  int64_t secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  if (secs < 0) secs = 0;
  int64_t y;
  unsigned m, d;
  civil_from_days(secs / 86400, y, m, d);
  int64_t rem = secs % 86400;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
}

LogWriter::LogWriter(std::filesystem::path folder, Clock& clock) : folder_(std::move(folder)), clock_(clock) {
  open_log_file();
}

LogWriter::~LogWriter() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

int open_for_appending(const std::filesystem::path& path, int extra_flags) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | extra_flags, 0666);
}

}  // namespace

void LogWriter::open_log_file() {
  auto path = folder_ / "launcher.log";
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      static_cast<uint64_t>(st.st_size) > kLogRotateBytes)
    (void)::rename(path.c_str(), (folder_ / "launcher.1.log").c_str());
  // Only a regular file of its own: a link at the name, symbolic or hard (to the sign-in file,
  // say), is never written through but replaced by a fresh file, and a FIFO never blocks or
  // swallows the log.
  int fd = open_for_appending(path, 0);
  bool linked = fd < 0 && errno == ELOOP;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1)) {
    linked = S_ISREG(st.st_mode) && st.st_nlink > 1;
    ::close(fd);
    fd = -1;
  }
  if (linked && ::unlink(path.c_str()) == 0) {
    fd = open_for_appending(path, O_EXCL);
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0 && ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  written_ = fd_ >= 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void LogWriter::write_checked(std::string_view data) {
  // Checked before the write, so a file passes the limit by at most one line.
  if (written_ > kLogRotateBytes) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_log_file();
  }
  if (fd_ < 0) return;
  // Only whole lines count, so a partial write does not push towards rotation.
  if (write_all(fd_, data)) written_ += data.size();
}

void LogWriter::write_line(std::string_view level, std::string_view message, bool crash_path) noexcept {
  try {
    std::string time = format_log_time(clock_.wall_now());
    std::string line = fmt::format("{} {:<5} {}\n", time, level, log_text(message));
    std::string key;
    key.reserve(level.size() + 1 + message.size());
    key.append(level).append(" ").append(message);

    std::unique_lock lock(mu_, std::defer_lock);
    if (crash_path) {
      if (!lock.try_lock_for(kCrashLockWait)) return;
    } else {
      lock.lock();
    }
    if (key == last_key_) {
      ++repeats_;
      return;
    }
    if (repeats_ > 0) {
      uint32_t n = repeats_;
      repeats_ = 0;
      write_checked(fmt::format("{} INFO  (the line before came {} more time{})\n", time, n, n == 1 ? "" : "s"));
    }
    last_key_ = std::move(key);
    write_checked(line);
  } catch (...) {
    // Logging never fails its caller.
  }
}

void start_logging(const std::filesystem::path& config_dir) {
  auto folder = config_dir / "logs";
  (void)create_dirs(folder);
  auto* writer = new LogWriter(folder, system_clock());
  LogWriter* expected = nullptr;
  // The writer lives until the process ends; detached threads may log at any time.
  if (!g_writer.compare_exchange_strong(expected, writer, std::memory_order_acq_rel)) delete writer;
  std::call_once(g_hook_once, [&] {
    g_crash_folder = new std::filesystem::path(g_writer.load()->folder());
    g_previous_crash = set_crash_handler(crash_hook);
    g_previous_terminate = std::set_terminate(terminate_hook);
  });
  log_info(fmt::format("Orvex Launcher {} starting on {} {}", kLauncherVersion, kOs, kArch));
}

void write_log_line(std::string_view level, std::string_view message) {
  if (auto* w = g_writer.load(std::memory_order_acquire)) w->write_line(level, message);
}

void log_info(std::string_view message) { write_log_line("INFO", message); }

void log_error(std::string_view message) {
  // The writer's lock is released before the slots' lock is taken.
  write_log_line("ERROR", message);
  log_reports().offer_first_error(message);
}

std::optional<std::filesystem::path> log_folder_path() {
  if (auto* w = g_writer.load(std::memory_order_acquire)) return w->folder();
  return std::nullopt;
}

// ---- LogReports ----

void LogReports::wake_locked() {
  ++wakeups_;
  cv_.notify_all();
}

LogReports::Slots LogReports::slots() const {
  std::lock_guard lock(mu_);
  return slots_;
}

bool LogReports::offer_first_error(std::string_view message) {
  std::lock_guard lock(mu_);
  if (slots_.first_error) return false;
  slots_.first_error = std::string(message);
  wake_locked();
  return true;
}

bool LogReports::request_upload(std::string_view text) {
  std::lock_guard lock(mu_);
  if (slots_.staff_request == text) return false;
  slots_.staff_request = std::string(text);
  wake_locked();
  return true;
}

void LogReports::clear_first_error() {
  std::lock_guard lock(mu_);
  if (!slots_.first_error) return;
  slots_.first_error.reset();
  wake_locked();
}

void LogReports::clear_staff_request_if(std::string_view text) {
  std::lock_guard lock(mu_);
  if (slots_.staff_request != text) return;
  slots_.staff_request.reset();
  wake_locked();
}

void LogReports::wait(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mu_);
  if (slots_.first_error || slots_.staff_request) return;
  uint64_t start = wakeups_;
  cv_.wait_for(lock, limit, [&] { return wakeups_ != start; });
}

uint64_t LogReports::wakeups() const {
  std::lock_guard lock(mu_);
  return wakeups_;
}

LogReports& log_reports() {
  // Never destroyed: detached threads may still report while the process exits.
  static auto* reports = new LogReports;
  return *reports;
}

void request_log_upload(std::string_view text) { log_reports().request_upload(text); }

}  // namespace orvex
