#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "logs/log.h"
#include "support/bounded.h"

namespace orvex {
namespace {

using namespace std::chrono;

class FakeClock final : public Clock {
 public:
  Monotonic monotonic_now() override { return Monotonic{}; }
  Wall wall_now() override { return wall; }
  void sleep_for(nanoseconds) override {}
  Wall wall = Wall(seconds(1769903999));
};

Clock::Wall at(nanoseconds since_epoch) { return Clock::Wall(duration_cast<Clock::Wall::duration>(since_epoch)); }

TEST(LogTime, Format) {
  struct Case {
    nanoseconds t;
    std::string want;
  } cases[] = {
      {seconds(0), "1970-01-01 00:00:00"},
      {seconds(-1), "1970-01-01 00:00:00"},
      {milliseconds(-500), "1970-01-01 00:00:00"},
      {seconds(-86400LL * 365 * 100), "1970-01-01 00:00:00"},
      {milliseconds(1999), "1970-01-01 00:00:01"},
      {seconds(1769903999), "2026-01-31 23:59:59"},
      {seconds(951782400), "2000-02-29 00:00:00"},
      {seconds(1709210096), "2024-02-29 12:34:56"},
      {seconds(9223372036), "2262-04-11 23:47:16"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_time(at(c.t)), c.want) << c.t.count();
}

class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-logs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string content(const char* name = "launcher.log") {
    auto r = read_file(dir / name);
    return r ? *r : std::string("<missing>");
  }
  void fill(const char* name, size_t bytes) {
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f << std::string(bytes, 'x');
  }
  uint64_t size_of(const char* name) { return std::filesystem::file_size(dir / name); }

  std::filesystem::path dir;
  FakeClock clock;
};

constexpr std::string_view T = "2026-01-31 23:59:59 ";

TEST_F(LogFolder, LineFormatAndIndentation) {
  struct Case {
    std::string level, message, want;
  } cases[] = {
      {"INFO", "plain", "INFO  plain\n"},
      {"WARN", "couldn't do it: no", "WARN  couldn't do it: no\n"},
      {"ERROR", "x", "ERROR x\n"},
      {"INFO", "two\nlines\n\n", "INFO  two\n    lines\n"},
      {"INFO", "trailing blanks \t\u00a0\u3000", "INFO  trailing blanks\n"},
      {"INFO", "a\r\nb\x01", "INFO  a\r\n    b\x01\n"},
      {"INFO", "  leading kept", "INFO    leading kept\n"},
      {"INFO", "", "INFO  \n"},
      {"INFO", "\"quotes\" and \\ are not escaped; ünïcode", "INFO  \"quotes\" and \\ are not escaped; ünïcode\n"},
  };
  std::string want;
  {
    LogWriter w(dir, clock);
    for (const auto& c : cases) {
      w.write_line(c.level, c.message);
      want += std::string(T) + c.want;
    }
  }
  EXPECT_EQ(content(), want);
}

TEST_F(LogFolder, RepeatCounting) {
  struct Line {
    std::string level, message;
  };
  struct Case {
    const char* name;
    std::vector<Line> in;
    std::string want;  // lines without the time
  } cases[] = {
      {"three errors then info",
       {{"ERROR", "e"}, {"ERROR", "e"}, {"ERROR", "e"}, {"INFO", "i"}},
       "ERROR e\nINFO  (the line before came 2 more times)\nINFO  i\n"},
      {"twice", {{"ERROR", "e"}, {"ERROR", "e"}, {"INFO", "i"}},
       "ERROR e\nINFO  (the line before came 1 more time)\nINFO  i\n"},
      {"levels differ", {{"INFO", "m"}, {"WARN", "m"}}, "INFO  m\nWARN  m\n"},
      {"trailing blanks differ", {{"INFO", "m"}, {"INFO", "m "}, {"INFO", "m"}}, "INFO  m\nINFO  m\nINFO  m\n"},
      {"repeats never followed are not summarised", {{"INFO", "a"}, {"INFO", "a"}, {"INFO", "a"}}, "INFO  a\n"},
      {"alternating", {{"INFO", "a"}, {"INFO", "b"}, {"INFO", "a"}}, "INFO  a\nINFO  b\nINFO  a\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "launcher.log");
    {
      LogWriter w(dir, clock);
      for (const auto& l : c.in) w.write_line(l.level, l.message);
    }
    std::string want;
    size_t start = 0;
    while (start < c.want.size()) {
      size_t end = c.want.find('\n', start) + 1;
      want += std::string(T) + c.want.substr(start, end - start);
      start = end;
    }
    EXPECT_EQ(content(), want) << c.name;
  }
}

TEST_F(LogFolder, SummaryCarriesTheTimeOfTheNextLine) {
  LogWriter w(dir, clock);
  w.write_line("INFO", "r");
  clock.wall = Clock::Wall(seconds(1769904000));
  w.write_line("INFO", "r");
  clock.wall = Clock::Wall(seconds(1769904061));
  w.write_line("INFO", "s");
  EXPECT_EQ(content(),
            "2026-01-31 23:59:59 INFO  r\n"
            "2026-02-01 00:01:01 INFO  (the line before came 1 more time)\n"
            "2026-02-01 00:01:01 INFO  s\n");
}

TEST_F(LogFolder, RotationAtTheLimit) {
  const std::string line_a = std::string(T) + "INFO  a\n";
  const std::string line_b = std::string(T) + "INFO  b\n";
  // Over the limit at start: moved aside before the first line.
  fill("launcher.log", kLogRotateBytes + 1);
  fill("launcher.1.log", 10);
  {
    LogWriter w(dir, clock);
    w.write_line("INFO", "a");
  }
  EXPECT_EQ(size_of("launcher.1.log"), kLogRotateBytes + 1);
  EXPECT_EQ(content(), line_a);

  // Exactly at the limit: appended to, then rotated before the first write past it.
  std::filesystem::remove(dir / "launcher.1.log");
  fill("launcher.log", kLogRotateBytes);
  {
    LogWriter w(dir, clock);
    w.write_line("INFO", "a");
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.1.log"));
    EXPECT_EQ(size_of("launcher.log"), kLogRotateBytes + line_a.size());
    w.write_line("INFO", "b");
  }
  EXPECT_EQ(size_of("launcher.1.log"), kLogRotateBytes + line_a.size());
  EXPECT_EQ(content(), line_b);
}

TEST_F(LogFolder, RotationCountsOnlyWhatIsWritten) {
  // Start empty and write up to just past the limit through the writer itself.
  LogWriter w(dir, clock);
  std::string big(1000, 'm');
  const size_t line_size = T.size() + 6 + big.size() + 2;  // digit and line feed
  size_t lines_needed = kLogRotateBytes / line_size + 1;
  for (size_t i = 0; i < lines_needed; ++i) w.write_line("INFO", big + std::to_string(i % 2));
  EXPECT_FALSE(std::filesystem::exists(dir / "launcher.1.log"));
  w.write_line("INFO", "next");
  EXPECT_TRUE(std::filesystem::exists(dir / "launcher.1.log"));
  EXPECT_EQ(content(), std::string(T) + "INFO  next\n");
}

TEST_F(LogFolder, FailedRenameKeepsAppending) {
  fill("launcher.log", kLogRotateBytes + 1);
  std::filesystem::create_directories(dir / "launcher.1.log" / "busy");
  LogWriter w(dir, clock);
  w.write_line("INFO", "a");
  w.write_line("INFO", "b");
  EXPECT_EQ(size_of("launcher.log"), kLogRotateBytes + 1 + 2 * (T.size() + 8));
}

TEST_F(LogFolder, NoFolderNoFileNoFailure) {
  auto missing = dir / "nope";
  LogWriter w(missing, clock);
  w.write_line("ERROR", "into the void");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(w.folder(), missing);
}

TEST_F(LogFolder, NeverWritesThroughALinkOrIntoAFifo) {
  struct Case {
    std::string label;
    std::function<void()> plant;
  };
  const auto victim = dir / "tokens.json";
  const Case cases[] = {
      {"link to a file", [&] { std::filesystem::create_symlink(victim, dir / "launcher.log"); }},
      {"link to a big file", [&] {
         std::filesystem::resize_file(victim, kLogRotateBytes + 1);
         std::filesystem::create_symlink(victim, dir / "launcher.log");
       }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo((dir / "launcher.log").c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir / "launcher.log");
    std::filesystem::remove(dir / "launcher.1.log");
    fill("tokens.json", 10);
    c.plant();
    const auto before = content("tokens.json");
    // A reader keeps the fifo open, so opening it for writing would not fail on its own.
    int reader = std::filesystem::is_fifo(std::filesystem::symlink_status(dir / "launcher.log"))
                     ? ::open((dir / "launcher.log").c_str(), O_RDONLY | O_NONBLOCK)
                     : -1;
    {
      LogWriter w(dir, clock);
      w.write_line("INFO", "a line");
      w.write_line("INFO", "another line");
    }
    if (reader >= 0) {
      char buf[64];
      EXPECT_LE(::read(reader, buf, sizeof buf), 0);
      ::close(reader);
    }
    EXPECT_EQ(content("tokens.json"), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.1.log"));
  }
}

TEST_F(LogFolder, ThreadsNeverInterleave) {
  constexpr int kThreads = 4, kLines = 500;
  {
    LogWriter w(dir, clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) w.write_line("INFO", "thread " + std::to_string(t) + " line " + std::to_string(i));
      });
    for (auto& th : threads) th.join();
  }
  std::string text = content();
  size_t count = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    EXPECT_TRUE(line.starts_with(std::string(T) + "INFO  thread ")) << line;
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, size_t{kThreads * kLines});
}

TEST(LogReportsSlots, FirstErrorStaysUntilCleared) {
  LogReports r;
  EXPECT_TRUE(r.offer_first_error("first"));
  EXPECT_FALSE(r.offer_first_error("second"));
  EXPECT_EQ(r.slots().first_error, "first");
  EXPECT_EQ(r.wakeups(), 1u);
  r.clear_first_error();
  EXPECT_FALSE(r.slots().first_error);
  EXPECT_TRUE(r.offer_first_error("third"));
  EXPECT_EQ(r.slots().first_error, "third");
}

TEST(LogReportsSlots, StaffRequests) {
  struct Step {
    enum { request, clear_if } op;
    std::string text;
    std::optional<std::string> slot;
    uint64_t wakeups;
  } steps[] = {
      {Step::request, "logs please", "logs please", 1},
      {Step::request, "logs please", "logs please", 1},
      {Step::request, "other", "other", 2},
      {Step::clear_if, "logs please", "other", 2},
      {Step::clear_if, "other", std::nullopt, 3},
      {Step::clear_if, "other", std::nullopt, 3},
      {Step::request, "other", "other", 4},
  };
  LogReports r;
  for (const auto& s : steps) {
    if (s.op == Step::request) r.request_upload(s.text);
    else r.clear_staff_request_if(s.text);
    EXPECT_EQ(r.slots().staff_request, s.slot) << s.text;
    EXPECT_EQ(r.wakeups(), s.wakeups) << s.text;
  }
}

TEST(LogReportsSlots, WaitEndsOnAChangeOrAtOnceWhenFilled) {
  LogReports r;
  r.wait(milliseconds(1));  // times out quietly
  // Longer than the bound on it: a wait over within the bound was ended by the slots.
  auto waited = [&] {
    const auto start = steady_clock::now();
    r.wait(testing::promptly() + milliseconds(100));
    return steady_clock::now() - start;
  };
  steady_clock::duration first{};
  std::thread waiter([&] { first = waited(); });
  // Whether the request lands before or during the wait, the wait ends; given a moment, it
  // mostly lands during the wait, which only the request's wake-up can end.
  std::this_thread::sleep_for(milliseconds(100));
  r.request_upload("now");
  waiter.join();
  ASSERT_LT(first, testing::promptly()) << "the wait went on after the request";
  EXPECT_LT(waited(), testing::promptly()) << "a filled slot still waited";
  EXPECT_EQ(r.slots().staff_request, "now");
}

}  // namespace
}  // namespace orvex
