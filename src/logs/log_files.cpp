#include "logs/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unique_fd.h"

template <>
struct orvex::json::Record<orvex::LogFile> {
  static constexpr std::string_view name = "struct LogFile";
  static constexpr auto fields =
      std::make_tuple(field("name", &LogFile::name), field("text", &LogFile::text));
};

namespace orvex {

namespace {

Clock::Wall wall_from(const struct timespec& ts) {
  using namespace std::chrono;
  auto since = seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
  return Clock::Wall(duration_cast<Clock::Wall::duration>(since));
}

std::optional<Clock::Wall> modified_time(const fs::path& path, bool follow_links) {
  struct stat st {};
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return wall_from(st.st_mtim);
}

// Of several with the newest time, the one listed last.
std::optional<fs::path> newest_of(const std::vector<DatedFile>& files) {
  const DatedFile* best = nullptr;
  for (const auto& f : files)
    if (!best || f.modified >= best->modified) best = &f;
  if (!best) return std::nullopt;
  return best->path;
}

}  // namespace

std::string log_upload_json(const LogUpload& upload) {
  json::Writer w;
  w.begin_object();
  w.key("reason");
  w.string(upload.reason);
  w.key("summary");
  w.string(upload.summary);
  w.key("os");
  w.string("linux");
  w.key("files");
  // Only texts: writing cannot fail.
  (void)json::write(w, upload.files);
  w.end_object();
  return w.take();
}

namespace {

// A regular file of its own opened for reading: never through a link at the last component,
// never a file with another name elsewhere (a hard link to the sign-in file would upload it),
// and never waiting on a FIFO.
Result<UniqueFd> open_upload_file(const fs::path& path, struct stat& st) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return fail(errno_error(errno, path.string()));
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error(errno, path.string()));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + ": not a regular file");
  if (st.st_nlink > 1) return fail(path.string() + ": has other names (hard links)");
  return fd;
}

}  // namespace

Result<std::string> read_file_tail(const fs::path& path, uint64_t limit) {
  struct stat st {};
  auto opened = open_upload_file(path, st);
  if (!opened) return fail(std::move(opened.error()));
  const int fd = opened->get();
  uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  uint64_t start = size >= limit ? size - limit : 0;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail(errno_error(errno, path.string()));

  // The file may grow while it is read; only `limit` bytes are ever taken.
  auto bytes = read_up_to(fd, limit);
  if (!bytes) return fail(std::move(bytes.error()).context(path.string()));

  std::string text = utf8_lossy(*bytes);
  if (size > limit) {
    if (auto lf = text.find('\n'); lf != std::string::npos) text.erase(0, lf + 1);
    text.insert(0, "[\u2026 the first " + std::to_string(start / 1024) + " KB were left out]\n");
  }
  return text;
}

std::optional<std::string> read_crash_summary(const fs::path& path) {
  struct stat st {};
  auto opened = open_upload_file(path, st);
  if (!opened) return std::nullopt;
  // One byte past the budget tells a longer file; the rest is never read.
  auto read = read_up_to(opened->get(), kCrashSummaryBudget + 1);
  if (!read) return std::nullopt;
  std::string text = std::move(*read);
  const bool cut = text.size() > kCrashSummaryBudget;
  if (cut) {
    size_t end = kCrashSummaryBudget;
    // Back to the start of the character the budget's end falls in.
    for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
    text.resize(end);
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  if (cut) text += "\n[\u2026 the rest was left out]";
  return text;
}

std::vector<LogFile> collect_log_files(const std::optional<fs::path>& log_folder) {
  std::vector<LogFile> files;
  if (!log_folder) return files;
  auto current = read_file_tail(*log_folder / "launcher.log", kLogBundleBudget);
  std::string current_text = current ? std::move(*current) : std::string();
  uint64_t left = current_text.size() < kLogBundleBudget ? kLogBundleBudget - current_text.size() : 0;
  if (left > kPreviousLogMinimum) {
    if (auto previous = read_file_tail(*log_folder / "launcher.1.log", left))
      files.push_back({"launcher.1.log", std::move(*previous)});
  }
  files.push_back({"launcher.log", std::move(current_text)});
  return files;
}

std::vector<DatedFile> list_files_by_extension(const fs::path& folder, const std::vector<std::string_view>& endings) {
  std::vector<DatedFile> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = ascii_lower(utf8_lossy(it->path().filename().native()));
    bool kept = std::any_of(endings.begin(), endings.end(),
                            [&](std::string_view e) { return name.ends_with(e); });
    if (!kept) continue;
    auto modified = modified_time(it->path(), false);
    if (!modified) continue;
    out.push_back({folder / it->path().filename(), *modified});
  }
  return out;
}

std::vector<fs::path> crash_dumps_since(const fs::path& folder, Clock::Wall since) {
  auto all = list_files_by_extension(folder, {".mdmp", ".bidmp"});
  std::vector<DatedFile> newer;
  for (auto& f : all)
    if (f.modified > since) newer.push_back(std::move(f));
  std::stable_sort(newer.begin(), newer.end(),
                   [](const DatedFile& a, const DatedFile& b) { return a.modified < b.modified; });
  std::vector<fs::path> paths;
  for (auto& f : newer) paths.push_back(std::move(f.path));
  return paths;
}

std::optional<fs::path> find_crash_rpt(const fs::path& folder, const fs::path& dump) {
  auto dumped = modified_time(dump, true);
  if (!dumped) return std::nullopt;
  auto limit = *dumped + kRptAfterDump;
  std::vector<DatedFile> before;
  for (auto& f : list_files_by_extension(folder, {".rpt"}))
    if (f.modified <= limit) before.push_back(std::move(f));
  return newest_of(before);
}

std::optional<fs::path> newest_rpt(const fs::path& folder) {
  return newest_of(list_files_by_extension(folder, {".rpt"}));
}

namespace {

// An unsigned decimal with an optional "+", as a time; none when it is not one or does not fit.
std::optional<Clock::Wall> parse_checked(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint64_t secs = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // A number past what the clock can hold counts as no number: it is replaced by now.
  using Dur = Clock::Wall::duration;
  constexpr uint64_t max_secs =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Dur::max()).count());
  if (secs > max_secs) return std::nullopt;
  return Clock::Wall(std::chrono::duration_cast<Dur>(std::chrono::seconds(static_cast<int64_t>(secs))));
}

}  // namespace

Clock::Wall read_arma_checked(const std::optional<fs::path>& log_folder, Clock::Wall now) {
  if (log_folder) {
    if (auto text = read_file_no_follow(*log_folder / "arma-checked", 4096)) {
      if (auto t = parse_checked(*text)) return *t;
    }
  }
  write_arma_checked(log_folder, now);
  return now;
}

void write_arma_checked(const std::optional<fs::path>& log_folder, Clock::Wall time) {
  if (!log_folder || time < Clock::Wall()) return;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  auto target = *log_folder / "arma-checked";
  AtomicWriteOptions options;
  options.fresh_temp = true;
  (void)atomic_replace(target, temp_path_for(target, "tmp"), std::to_string(secs), options);
}

}  // namespace orvex
