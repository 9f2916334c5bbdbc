// The process-wide log: whichever test runs first starts it, once, in a folder of its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/thread.h"
#include "logs/command_error.h"
#include "logs/log.h"
#include "support/bounded.h"

namespace orvex {
namespace {

struct Started {
  std::filesystem::path root;
  std::filesystem::path config_dir;
  std::optional<std::filesystem::path> folder_before;

  ~Started() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<std::string> g_previous_calls;

void previous_hook(const std::string& description) {
  std::fprintf(stderr, "previous hook: %s\n", description.c_str());
  std::lock_guard lock(g_mu);
  g_previous_calls.push_back(description);
  g_cv.notify_all();
}

const Started& started() {
  static const Started s = [] {
    Started out;
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-logproc-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    out.root = tmpl;
    out.config_dir = out.root / "config";
    out.folder_before = log_folder_path();
    log_info("dropped before the start");
    set_crash_handler(previous_hook);
    start_logging(out.config_dir);
    return out;
  }();
  return s;
}

std::filesystem::path logs() { return started().config_dir / "logs"; }

std::string file(const char* name) {
  auto r = read_file(logs() / name);
  return r ? *r : std::string("<missing>");
}

// The lines written after it was made, without their times.
class Tail {
 public:
  Tail() : start_(file("launcher.log").size()) {}
  std::vector<std::string> lines() const {
    std::string text = file("launcher.log").substr(start_);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      // Continuation lines belong to the line before them.
      while (end != std::string::npos && text.compare(end + 1, 4, "    ") == 0) end = text.find('\n', end + 1);
      std::string line = text.substr(pos, end - pos);
      out.push_back(line.size() > 20 ? line.substr(20) : line);
      pos = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }

 private:
  size_t start_;
};

TEST(ProcessLog, StartsWithTheStartingLineAndDropsEarlierLines) {
  const auto& s = started();
  EXPECT_FALSE(s.folder_before);
  EXPECT_EQ(log_folder_path(), logs());
  std::string text = file("launcher.log");
  const std::string first = " INFO  Orvex Launcher 1.0.0 starting on linux x86_64\n";
  EXPECT_EQ(text.substr(19, first.size()), first);
  EXPECT_EQ(text.find("dropped before the start"), std::string::npos);
  EXPECT_EQ(format_log_time(system_clock().wall_now()).substr(0, 4), text.substr(0, 4));
}

TEST(ProcessLog, SecondStartKeepsTheFirstWriter) {
  started();
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-logproc2-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  Tail tail;
  start_logging(tmpl);
  log_info("after the second start");
  EXPECT_EQ(log_folder_path(), logs());
  auto lines = tail.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "INFO  after the second start");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(tmpl) / "logs" / "launcher.log") &&
               std::filesystem::file_size(std::filesystem::path(tmpl) / "logs" / "launcher.log") > 0);
  std::filesystem::remove_all(tmpl);
}

TEST(ProcessLog, LogErrorKeepsTheFirstError) {
  started();
  log_reports().clear_first_error();
  Tail tail;
  log_error("first failure here");
  log_error("second failure here");
  EXPECT_EQ(tail.lines(), (std::vector<std::string>{"ERROR first failure here", "ERROR second failure here"}));
  EXPECT_EQ(log_reports().slots().first_error, "first failure here");
  request_log_upload("staff wants logs");
  EXPECT_EQ(log_reports().slots().staff_request, "staff wants logs");
  log_reports().clear_staff_request_if("staff wants logs");
}

TEST(ProcessLog, CrashHookWritesTheLogAndTheCrashedFile) {
  started();
  log_reports().clear_first_error();
  {
    std::lock_guard lock(g_mu);
    g_previous_calls.clear();
  }
  Tail tail;
  report_crash("older crash");
  report_crash("src/app/x.cpp:10:5\nindex out of range");
  EXPECT_EQ(tail.lines(), (std::vector<std::string>{"ERROR the launcher crashed: older crash",
                                                    "ERROR the launcher crashed: src/app/x.cpp:10:5\n    index out of range"}));
  EXPECT_EQ(file("crashed"), "src/app/x.cpp:10:5\nindex out of range");
  EXPECT_FALSE(log_reports().slots().first_error) << "a crash does not fill the first error";
  std::lock_guard lock(g_mu);
  EXPECT_EQ(g_previous_calls, (std::vector<std::string>{"older crash", "src/app/x.cpp:10:5\nindex out of range"}));
}

TEST(ProcessLog, CrashedIsNeverWrittenThroughALink) {
  started();
  const auto victim = started().root / "tokens.json";
  using Plant = void (*)(const std::filesystem::path&, const std::filesystem::path&);
  for (Plant plant : {Plant([](const auto& to, const auto& at) { std::filesystem::create_symlink(to, at); }),
                      Plant([](const auto& to, const auto& at) { std::filesystem::create_hard_link(to, at); })}) {
    {
      std::ofstream(victim) << "secret";
    }
    std::filesystem::remove(logs() / "crashed");
    plant(victim, logs() / "crashed");
    report_crash("here:1:1\nthrough a link");
    EXPECT_EQ(*read_file(victim), "secret");
    EXPECT_FALSE(std::filesystem::is_symlink(logs() / "crashed"));
    EXPECT_EQ(std::filesystem::hard_link_count(logs() / "crashed"), 1u);
    EXPECT_EQ(file("crashed"), "here:1:1\nthrough a link");
  }
}

TEST(ProcessLog, CrashOfAGuardedThread) {
  started();
  {
    std::lock_guard lock(g_mu);
    g_previous_calls.clear();
  }
  spawn_detached([] { throw std::runtime_error("worker fell over"); });
  std::unique_lock lock(g_mu);
  ASSERT_TRUE(g_cv.wait_for(lock, testing::stretched(std::chrono::seconds(60)), [] { return !g_previous_calls.empty(); }));
  EXPECT_EQ(g_previous_calls.front(), "a launcher thread: std::runtime_error\nworker fell over");
  EXPECT_EQ(file("crashed"), "a launcher thread: std::runtime_error\nworker fell over");
}

TEST(ProcessLogDeathTest, UncaughtExceptionOnAnyThread) {
  started();
  ::testing::FLAGS_gtest_death_test_style = "fast";
  Tail tail;
  EXPECT_DEATH(std::thread([] { throw std::runtime_error("thread without guard"); }).join(),
               "previous hook: uncaught exception: std::runtime_error\nthread without guard");
  EXPECT_EQ(file("crashed"), "uncaught exception: std::runtime_error\nthread without guard");
  auto lines = tail.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR the launcher crashed: uncaught exception: std::runtime_error\n    thread without guard");
}

TEST(CommandErrors, ToCommandErrorPerKind) {
  started();
  struct Case {
    const char* name;
    Error in;
    CommandError want;
    std::vector<std::string> lines;
    bool fills_first_error;
  };
  Case cases[] = {
      {"context over a cause", Error("disk full").context("couldn't save the settings"),
       {CommandErrorKind::error, "couldn't save the settings: disk full"},
       {"ERROR couldn't save the settings: disk full"}, true},
      {"three levels", Error("c").context("b").context("a"), {CommandErrorKind::error, "a: b: c"}, {"ERROR a: b: c"}, true},
      {"unauthorized alone", Error::unauthorized(),
       {CommandErrorKind::unauthorized, "your sign-in has expired or was revoked; sign in again"},
       {"INFO  signed out by the server: your sign-in has expired or was revoked; sign in again"}, false},
      {"unauthorized under context", Error::unauthorized().context("loading the server list"),
       {CommandErrorKind::unauthorized, "loading the server list"},
       {"INFO  signed out by the server: loading the server list"}, false},
      {"cancelled under context", Error::cancelled().context("sync").context("outer"),
       {CommandErrorKind::cancelled, "cancelled"}, {}, false},
  };
  for (auto& c : cases) {
    log_reports().clear_first_error();
    Tail tail;
    EXPECT_EQ(to_command_error(c.in), c.want) << c.name;
    EXPECT_EQ(tail.lines(), c.lines) << c.name;
    auto held = log_reports().slots().first_error;
    if (c.fills_first_error) {
      EXPECT_EQ(held, c.want.message) << c.name;
    } else {
      EXPECT_FALSE(held) << c.name;
    }
  }
}

TEST(CommandErrors, RaisedSentences) {
  started();
  log_reports().clear_first_error();
  {
    Tail tail;
    EXPECT_EQ(command_error(CommandErrorKind::setup, "choose a mods folder first"),
              (CommandError{CommandErrorKind::setup, "choose a mods folder first"}));
    EXPECT_EQ(tail.lines(), (std::vector<std::string>{"WARN  choose a mods folder first"}));
    EXPECT_FALSE(log_reports().slots().first_error);
  }
  {
    Tail tail;
    EXPECT_EQ(command_error(CommandErrorKind::error, "that folder doesn't exist yet"),
              (CommandError{CommandErrorKind::error, "that folder doesn't exist yet"}));
    EXPECT_EQ(tail.lines(), (std::vector<std::string>{"ERROR that folder doesn't exist yet"}));
    EXPECT_EQ(log_reports().slots().first_error, "that folder doesn't exist yet");
  }
  {
    Tail tail;
    EXPECT_EQ(general_command_error("/x doesn't exist"), (CommandError{CommandErrorKind::error, "/x doesn't exist"}));
    EXPECT_EQ(tail.lines(), (std::vector<std::string>{"ERROR /x doesn't exist"}));
    EXPECT_EQ(log_reports().slots().first_error, "that folder doesn't exist yet") << "the held error stays";
  }
}

TEST(CommandErrors, JsonForm) {
  struct Case {
    CommandError e;
    std::string want;
  } cases[] = {
      {{CommandErrorKind::error, ""}, R"({"kind":"error","message":""})"},
      {{CommandErrorKind::setup, "choose a mods folder first"}, R"({"kind":"setup","message":"choose a mods folder first"})"},
      {{CommandErrorKind::unauthorized, "sign in first"}, R"({"kind":"unauthorized","message":"sign in first"})"},
      {{CommandErrorKind::cancelled, "cancelled"}, R"({"kind":"cancelled","message":"cancelled"})"},
      {{CommandErrorKind::error, "a \"b\"\n\\ ü\x01"}, R"({"kind":"error","message":"a \"b\"\n\\ ü\u0001"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error_value(c.e), c.want);
}

}  // namespace
}  // namespace orvex
