// The log watcher against the fake community panel, with a clock that only counts its sleeps.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/log_upload.h"
#include "base/files.h"
#include "logs/log.h"
#include "logs/log_watcher.h"
#include "support/fake_panel.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::FakePanel;
using testing::put_file;
using testing::RouteScript;
using testing::ScratchDir;

struct StopRunning {};

// Time moves only when the watcher sleeps.
class SleepCountingClock final : public Clock {
 public:
  Monotonic monotonic_now() override { return mono; }
  Wall wall_now() override { return wall; }
  void sleep_for(nanoseconds d) override {
    sleeps.push_back(duration_cast<seconds>(d));
    if (stop_after && sleeps.size() >= *stop_after) throw StopRunning{};
    mono += d;
    wall += duration_cast<Wall::duration>(d);
  }
  Monotonic mono{};
  Wall wall = Wall(seconds(1700000000));
  std::vector<seconds> sleeps;
  std::optional<size_t> stop_after;
};

void set_mtime(const fs::path& p, int64_t s) {
  struct timespec times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

class LogWatcherTest : public ::testing::Test {
 protected:
  LogWatcherTest() { put_file(logs_ / "launcher.log", "a line\n"); }

  LogWatcherDeps deps() {
    LogWatcherDeps d;
    d.clock = &clock_;
    d.reports = &reports_;
    d.log_folder = logs_.path();
    d.connect = [this]() -> std::optional<LogSender> {
      ApiClient api = *api_client_for_address(panel_.base(), panel_.token());
      return LogSender([api](const LogUpload& u) { return post_logs(api, u); });
    };
    d.arma_dir = [this]() -> std::optional<fs::path> { return arma_; };
    d.log = [this](std::string_view level, std::string_view message) {
      std::lock_guard lock(mu_);
      lines_.push_back(std::string(level) + " " + std::string(message));
    };
    d.idle_wait = 1ms;
    return d;
  }

  void answer_uploads(int status) { panel_.script("POST", "/logs", RouteScript{.status = status, .body = "{}"}); }

  std::vector<nlohmann::json> uploads() {
    std::vector<nlohmann::json> out;
    for (const auto& r : panel_.requests_to("/logs")) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  FakePanel panel_;
  ScratchDir logs_;
  std::optional<fs::path> arma_;
  SleepCountingClock clock_;
  LogReports reports_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(LogWatcherTest, WhatCountsAsDelivered) {
  struct Case {
    int status;
    bool delivered;
  } cases[] = {{200, true}, {404, true}, {429, true}, {401, false}, {500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    panel_.clear_requests();
    panel_.clear_scripts();
    answer_uploads(c.status);
    put_file(logs_ / "crashed", "src/x.cpp:1:2\nboom");
    reports_.request_upload("please");
    reports_.offer_first_error("it failed");
    clock_.sleeps.clear();
    {
      std::lock_guard lock(mu_);
      lines_.clear();
    }

    LogWatcher(deps()).pass();

    auto sent = uploads();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0]["reason"], "crash");
    EXPECT_EQ(sent[0]["summary"], "src/x.cpp:1:2\nboom");
    EXPECT_EQ(sent[0]["os"], "linux");
    EXPECT_EQ(sent[0]["files"], nlohmann::json::parse(R"([{"name":"launcher.log","text":"a line\n"}])"));
    EXPECT_EQ(sent[1]["reason"], "requested");
    EXPECT_EQ(sent[1]["summary"], "staff asked for the logs");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2]["reason"], "error");
    EXPECT_EQ(sent[2]["summary"], "it failed");
    EXPECT_EQ(panel_.requests_to("/logs")[0].header("Authorization"), "Bearer " + panel_.token());

    auto slots = reports_.slots();
    EXPECT_EQ(fs::exists(logs_ / "crashed"), !c.delivered);
    EXPECT_EQ(slots.staff_request.has_value(), !c.delivered);
    EXPECT_EQ(slots.first_error.has_value(), !c.delivered);
    auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    if (c.delivered) {
      EXPECT_EQ(got[0], "INFO sent the logs to the community's staff (crash)");
      EXPECT_EQ(got[2], "INFO sent the logs to the community's staff (error)");
      EXPECT_EQ(clock_.sleeps, (std::vector<seconds>{3s}));
    } else {
      EXPECT_TRUE(got[0].starts_with("WARN couldn't send the logs (crash): ")) << got[0];
      EXPECT_TRUE(got[1].starts_with("WARN couldn't send the logs (requested): ")) << got[1];
      // A failed error upload pauses and starts over; the pass's own pause is not added.
      EXPECT_EQ(clock_.sleeps, (std::vector<seconds>{3s, 60s}));
    }
    reports_.clear_first_error();
    reports_.clear_staff_request_if("please");
  }
}

TEST_F(LogWatcherTest, ErrorUploadsAreTenMinutesApart) {
  answer_uploads(200);
  reports_.offer_first_error("first");
  LogWatcher watcher(deps());
  watcher.pass();
  ASSERT_EQ(uploads().size(), 1u);

  reports_.offer_first_error("second");
  clock_.sleeps.clear();
  int held_back = 0;
  while (uploads().size() == 1 && held_back < 20) {
    watcher.pass();
    if (uploads().size() == 1) ++held_back;
  }
  // 0, 60, ... 540 s after the first delivery each pass waits a minute; at 600 s it sends.
  EXPECT_EQ(held_back, 10);
  ASSERT_EQ(uploads().size(), 2u);
  EXPECT_EQ(uploads()[1]["summary"], "second");
  std::vector<seconds> want(10, 60s);
  want.push_back(3s);
  EXPECT_EQ(clock_.sleeps, want);
  EXPECT_FALSE(reports_.slots().first_error);
}

TEST_F(LogWatcherTest, OneUploadPerStaffRequest) {
  answer_uploads(200);
  LogWatcher watcher(deps());
  reports_.request_upload("send them");
  watcher.pass();
  watcher.pass();
  EXPECT_EQ(uploads().size(), 1u);

  // The server list keeps carrying the request; each new fetch fills the slot again.
  reports_.request_upload("send them");
  watcher.pass();
  watcher.pass();
  ASSERT_EQ(uploads().size(), 2u);
  EXPECT_EQ(uploads()[1]["reason"], "requested");
}

TEST_F(LogWatcherTest, StaffRequestCarriesTheNewestRpt) {
  answer_uploads(200);
  ScratchDir arma;
  arma_ = arma.path();
  put_file(arma / "old.rpt", "old");
  put_file(arma / "new.RPT", "new");
  set_mtime(arma / "old.rpt", 1000);
  set_mtime(arma / "new.RPT", 2000);
  reports_.request_upload("x");
  LogWatcher(deps()).pass();
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]["files"][1], nlohmann::json({{"name", "new.RPT"}, {"text", "new"}}));
}

TEST_F(LogWatcherTest, ArmaCrashDumps) {
  ScratchDir arma;
  arma_ = arma.path();
  put_file(logs_ / "arma-checked", "1000");
  put_file(arma / "one.mdmp", "d");
  put_file(arma / "two.MDMP", "d");
  put_file(arma / "before.mdmp", "d");
  put_file(arma / "match.rpt", "rpt text");
  put_file(arma / "later.rpt", "too late");
  set_mtime(arma / "before.mdmp", 900);
  set_mtime(arma / "one.mdmp", 1500);
  set_mtime(arma / "two.MDMP", 1600);
  set_mtime(arma / "match.rpt", 1660);
  set_mtime(arma / "later.rpt", 1661);

  answer_uploads(500);
  LogWatcher watcher(deps());
  watcher.pass();
  EXPECT_EQ(read_file(logs_ / "arma-checked").value_or("?"), "1000");
  EXPECT_EQ(clock_.sleeps, (std::vector<seconds>{60s}));

  panel_.clear_scripts();
  answer_uploads(200);
  watcher.pass();
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(sent[1]["reason"], "arma_crash");
  EXPECT_EQ(sent[1]["summary"], "Arma 3 crashed 2 times, the last one two.MDMP");
  EXPECT_EQ(sent[1]["files"][1], nlohmann::json({{"name", "match.rpt"}, {"text", "rpt text"}}));
  auto got = lines();
  EXPECT_EQ(std::count(got.begin(), got.end(), "ERROR Arma 3 crashed 2 times, the last one two.MDMP"), 2);
  auto now = duration_cast<seconds>(clock_.wall.time_since_epoch()).count();
  EXPECT_EQ(read_file(logs_ / "arma-checked").value_or("?"), std::to_string(now));

  // Nothing new: no upload, the mark moves on.
  clock_.wall += 5s;
  watcher.pass();
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_EQ(read_file(logs_ / "arma-checked").value_or("?"), std::to_string(now + 5));
}

TEST_F(LogWatcherTest, OneNewDumpAndAFirstScan) {
  answer_uploads(200);
  ScratchDir arma;
  arma_ = arma.path();
  put_file(arma / "old.mdmp", "d");
  set_mtime(arma / "old.mdmp", 1000);
  LogWatcher watcher(deps());
  // No mark yet: dumps from before the first scan are never reported.
  watcher.pass();
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(read_file(logs_ / "arma-checked").value_or("?"), "1700000000");

  put_file(arma / "new.bidmp", "d");
  set_mtime(arma / "new.bidmp", 1700000001);
  clock_.wall += 10s;
  watcher.pass();
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]["summary"], "Arma 3 crashed (new.bidmp)");
  EXPECT_EQ(uploads()[0]["files"].size(), 1u);
}

TEST_F(LogWatcherTest, NothingWithoutACommunity) {
  auto d = deps();
  d.connect = [] { return std::optional<LogSender>(); };
  put_file(logs_ / "crashed", "boom");
  reports_.offer_first_error("e");
  LogWatcher(std::move(d)).pass();
  EXPECT_TRUE(panel_.requests().empty());
  EXPECT_EQ(clock_.sleeps, (std::vector<seconds>{60s}));
  EXPECT_TRUE(fs::exists(logs_ / "crashed"));
}

TEST_F(LogWatcherTest, UnreadableCrashFileSendsNothing) {
  answer_uploads(200);
  put_file(logs_ / "crashed", "bad \xff bytes");
  LogWatcher(deps()).pass();
  EXPECT_TRUE(uploads().empty());
  fs::remove(logs_ / "crashed");
  fs::create_directory(logs_ / "crashed");
  LogWatcher(deps()).pass();
  EXPECT_TRUE(uploads().empty());
}

// Every file the launcher appends to or uploads, with a link at its name: a symbolic one, or a
// hard one (which only the player or root can make) to the sign-in file.
TEST_F(LogWatcherTest, NoLogFileLeadsIntoAnother) {
  enum class Link { symbolic, hard };
  struct Case {
    std::string file;  // in the logs folder, or the RPT log in Arma 3's folder
    Link link;
    bool big = false;  // the sign-in file past the size at which the log moves on
  };
  std::vector<Case> cases;
  for (Link link : {Link::symbolic, Link::hard})
    for (const char* file : {"launcher.log", "launcher.1.log", "crashed", "arma-checked", "game.rpt"})
      cases.push_back({file, link});
  cases.push_back({"launcher.log", Link::hard, true});
  cases.push_back({"launcher.log", Link::symbolic, true});

  const std::string secret_text = "the sign-in token";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + (c.link == Link::hard ? " as a hard link" : " as a symbolic link") + (c.big ? ", big" : ""));
    panel_.clear_requests();
    answer_uploads(200);
    ScratchDir logs, arma, elsewhere;
    arma_ = arma.path();
    const auto secret = elsewhere / "tokens.json";
    const std::string secret_file = c.big ? std::string(kLogRotateBytes, ' ') + secret_text : secret_text;
    put_file(secret, secret_file);
    put_file(logs / "arma-checked", "1000");
    put_file(arma / "a.mdmp", "d");
    set_mtime(arma / "a.mdmp", 1500);
    const auto at = c.file == "game.rpt" ? arma / "game.rpt" : logs / c.file;
    fs::remove(at);
    if (c.link == Link::hard) fs::create_hard_link(secret, at);
    else fs::create_symlink(secret, at);
    if (c.file == "game.rpt") {
      // It dates from the crash, so it is the RPT that belongs to it.
      struct timespec times[2] = {{1550, 0}, {1550, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    {
      LogWriter writer(logs.path(), system_clock());
      writer.write_line("INFO", "a line of the log");
    }
    LogReports reports;
    reports.request_upload("send them");
    reports.offer_first_error("it failed");
    auto d = deps();
    d.log_folder = logs.path();
    d.reports = &reports;
    LogWatcher(d).pass();

    EXPECT_TRUE(read_file(secret, 4 * kLogRotateBytes).value_or("?") == secret_file);
    auto sent = uploads();
    EXPECT_GE(sent.size(), 2u);
    for (const auto& upload : sent) {
      EXPECT_NE(upload["reason"], "crash");
      EXPECT_EQ(upload.dump().find(secret_text), std::string::npos) << upload["reason"];
    }
    // The log goes on in a file of its own.
    struct stat st{};
    ASSERT_EQ(::lstat((logs / "launcher.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_TRUE(read_file(logs / "launcher.log").value_or("?").ends_with(" INFO  a line of the log\n"));
    ASSERT_EQ(::lstat((logs / "arma-checked").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1);
  }
}

TEST_F(LogWatcherTest, CrashSummaryKeptToTheUploadBudget) {
  answer_uploads(200);
  const std::string head = "src/x.cpp:1:2\nstd::length_error\n";
  // A two-byte character straddles the budget's last byte.
  const std::string over = head + std::string(kCrashSummaryBudget - head.size() - 1, 'x') + "\u00e9" + "tail";
  struct Case {
    std::string label;
    std::string crashed;
    std::string summary;
  } cases[] = {
      {"at the budget", head + std::string(kCrashSummaryBudget - head.size(), 'y'),
       head + std::string(kCrashSummaryBudget - head.size(), 'y')},
      {"over it", over, over.substr(0, kCrashSummaryBudget - 1) + "\n[\u2026 the rest was left out]"},
      {"sixteen times over", std::string(16 * kCrashSummaryBudget, 'z'),
       std::string(kCrashSummaryBudget, 'z') + "\n[\u2026 the rest was left out]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    panel_.clear_requests();
    put_file(logs_ / "crashed", c.crashed);
    LogWatcher(deps()).pass();
    auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["reason"], "crash");
    EXPECT_TRUE(sent[0]["summary"] == c.summary);
    EXPECT_LE(panel_.requests_to("/logs")[0].body.size(), 2 * kCrashSummaryBudget);
    EXPECT_FALSE(fs::exists(logs_ / "crashed"));
  }
}

TEST_F(LogWatcherTest, RunSurvivesAPassThatThrows) {
  answer_uploads(200);
  int connects = 0;
  auto d = deps();
  auto inner = d.connect;
  d.connect = [&]() -> std::optional<LogSender> {
    ++connects;
    if (connects == 1) throw std::runtime_error("broken");
    if (connects == 2) return inner();
    return std::nullopt;
  };
  // The third sleep is the one after the second pass; stopping there ends the test.
  clock_.stop_after = 2;
  reports_.request_upload("r");
  LogWatcher watcher(std::move(d));
  EXPECT_THROW(watcher.run(), StopRunning);
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(clock_.sleeps.front(), 60s);
}

}  // namespace
}  // namespace orvex
