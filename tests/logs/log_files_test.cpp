#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "base/files.h"
#include "logs/log_files.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

using namespace std::chrono;
using testing::put_file;
using testing::ScratchDir;

Clock::Wall at_seconds(int64_t s) { return Clock::Wall(duration_cast<Clock::Wall::duration>(seconds(s))); }

void set_mtime(const fs::path& p, int64_t s) {
  struct timespec times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// `n` bytes of short lines.
std::string lines_of(size_t n) {
  std::string s;
  while (s.size() < n) s += (n - s.size() >= 10) ? "123456789\n" : std::string(n - s.size(), 'x');
  return s;
}

std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(ReadFileTail, Table) {
  const std::string cut0 = "[\u2026 the first 0 KB were left out]\n";
  struct Case {
    std::string name;
    std::string bytes;
    uint64_t limit;
    std::string want;
  } cases[] = {
      {"at the limit", "ab\ncdefghij", 11, "ab\ncdefghij"},
      {"one byte over", "ab\ncdefghij", 10, cut0 + "cdefghij"},
      {"no line feed", "abcdefghijk", 10, cut0 + "bcdefghijk"},
      {"line feed last", "abcdefghi\n", 9, cut0},
      {"invalid utf-8", "a\xff" "b\xc3", 10, "a\uFFFD" "b\uFFFD"},
      {"kilobytes before the window", std::string(3000, 'x') + "\nend", 4, "[\u2026 the first 2 KB were left out]\nend"},
      {"empty", "", 10, ""},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    auto p = dir / "f.log";
    put_file(p, c.bytes);
    auto got = read_file_tail(p, c.limit);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  EXPECT_FALSE(read_file_tail(dir / "missing.log", 10));
}

TEST(ReadFileTail, KeepsWholeLinesOfTheWindow) {
  ScratchDir dir;
  put_file(dir / "f.log", "first line\nsecond\nthird\n");
  auto got = read_file_tail(dir / "f.log", 16);  // window "ine\nsecond\nthird\n"
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "[\u2026 the first 0 KB were left out]\nsecond\nthird\n");
}

TEST(CollectLogFiles, BudgetTable) {
  struct Case {
    std::string name;
    std::optional<size_t> current;   // launcher.log size, none = missing
    std::optional<size_t> previous;  // launcher.1.log size
    std::vector<std::string> want_names;
    bool previous_cut;
  } cases[] = {
      {"room for the older log, cut to the rest", 700000, 100000, {"launcher.1.log", "launcher.log"}, true},
      {"older log fits whole", 700000, 80000, {"launcher.1.log", "launcher.log"}, false},
      {"6432 bytes left: too little", 780000, 100000, {"launcher.log"}, false},
      {"exactly 16384 left: too little", 770048, 100000, {"launcher.log"}, false},
      {"16385 left: added", 770047, 100000, {"launcher.1.log", "launcher.log"}, true},
      {"no older log", 1000, std::nullopt, {"launcher.log"}, false},
      {"current missing still listed", std::nullopt, 500, {"launcher.1.log", "launcher.log"}, false},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.current) put_file(dir / "launcher.log", lines_of(*c.current));
    if (c.previous) put_file(dir / "launcher.1.log", lines_of(*c.previous));
    auto files = collect_log_files(dir.path());
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    EXPECT_EQ(names, c.want_names) << c.name;
    ASSERT_FALSE(files.empty()) << c.name;
    EXPECT_EQ(files.back().text.size(), c.current.value_or(0)) << c.name;
    if (files.size() == 2) {
      EXPECT_EQ(files[0].text.starts_with("[\u2026 the first"), c.previous_cut) << c.name;
      size_t budget_left = kLogBundleBudget - c.current.value_or(0);
      if (!c.previous_cut) {
        EXPECT_EQ(files[0].text.size(), *c.previous) << c.name;
      } else {
        // The left-out line counts toward nothing; the text read stays within what was left.
        auto body = files[0].text.substr(files[0].text.find('\n') + 1);
        EXPECT_LE(body.size(), budget_left) << c.name;
      }
    }
  }
  EXPECT_TRUE(collect_log_files(std::nullopt).empty());
}

TEST(CrashDumps, SinceTable) {
  ScratchDir dir;
  struct File {
    std::string name;
    int64_t mtime;
  } files[] = {{"old.mdmp", 900}, {"a.mdmp", 1000}, {"B.MDMP", 1002}, {"c.bidmp", 1001},
               {"arma.rpt", 1003}, {"notes.txt", 1004}, {"d.Mdmp", 1002}};
  for (const auto& f : files) {
    put_file(dir / f.name, "x");
    set_mtime(dir / f.name, f.mtime);
  }
  struct Case {
    int64_t since;
    std::vector<std::string> want;
  } cases[] = {
      {950, {"a.mdmp", "c.bidmp", "B.MDMP", "d.Mdmp"}},
      {1000, {"c.bidmp", "B.MDMP", "d.Mdmp"}},
      {1002, {}},
  };
  for (const auto& c : cases) {
    auto got = names_of(crash_dumps_since(dir.path(), at_seconds(c.since)));
    // Equal times keep the listing order, which the folder decides; compare those as a set.
    auto want = c.want;
    if (got.size() >= 2 && want.size() >= 2) {
      std::sort(got.end() - 2, got.end());
      std::sort(want.end() - 2, want.end());
    }
    EXPECT_EQ(got, want) << "since " << c.since;
  }
  EXPECT_TRUE(crash_dumps_since(dir / "missing", at_seconds(0)).empty());
  EXPECT_TRUE(crash_dumps_since(dir / "a.mdmp", at_seconds(0)).empty());
}

TEST(CrashDumps, RptWithinAMinuteOfTheDump) {
  struct Case {
    std::vector<std::pair<std::string, int64_t>> rpts;
    std::optional<std::string> want;
  } cases[] = {
      {{{"late.rpt", 1061}}, std::nullopt},
      {{{"edge.rpt", 1060}}, "edge.rpt"},
      {{{"early.rpt", 990}, {"edge.rpt", 1060}, {"late.rpt", 1061}}, "edge.rpt"},
      {{{"EARLY.RPT", 500}}, "EARLY.RPT"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    put_file(dir / "crash.mdmp", "x");
    set_mtime(dir / "crash.mdmp", 1000);
    for (const auto& [name, t] : c.rpts) {
      put_file(dir / name, "rpt");
      set_mtime(dir / name, t);
    }
    auto got = find_crash_rpt(dir.path(), dir / "crash.mdmp");
    if (c.want) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->filename(), *c.want);
    } else {
      EXPECT_FALSE(got);
    }
  }
  ScratchDir dir;
  EXPECT_FALSE(find_crash_rpt(dir.path(), dir / "gone.mdmp"));
}

TEST(ArmaChecked, ReadTable) {
  const auto now = at_seconds(1700000000);
  struct Case {
    std::optional<std::string> content;  // none = missing
    int64_t want;
    std::string want_file;
  } cases[] = {
      {"+123\n", 123, "+123\n"},
      {"  42 ", 42, "  42 "},
      {"0", 0, "0"},
      {"12a", 1700000000, "1700000000"},
      {"", 1700000000, "1700000000"},
      {"-5", 1700000000, "1700000000"},
      {"99999999999999999999999", 1700000000, "1700000000"},
      {"18446744073709551615", 1700000000, "1700000000"},
      {std::nullopt, 1700000000, "1700000000"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.content) put_file(dir / "arma-checked", *c.content);
    auto got = read_arma_checked(dir.path(), now);
    EXPECT_EQ(got, at_seconds(c.want)) << c.content.value_or("(missing)");
    EXPECT_EQ(read_file(dir / "arma-checked").value_or("?"), c.want_file) << c.content.value_or("(missing)");
  }
  EXPECT_EQ(read_arma_checked(std::nullopt, now), now);
}

TEST(ArmaChecked, WritesWholeSecondsOnly) {
  ScratchDir dir;
  write_arma_checked(dir.path(), at_seconds(1234) + milliseconds(999));
  EXPECT_EQ(read_file(dir / "arma-checked").value_or("?"), "1234");
  write_arma_checked(dir.path(), at_seconds(-1));
  EXPECT_EQ(read_file(dir / "arma-checked").value_or("?"), "1234");
}

TEST(ArmaChecked, NeverThroughALink) {
  ScratchDir dir, elsewhere;
  put_file(elsewhere / "victim", "1234");
  fs::create_symlink(elsewhere / "victim", dir / "arma-checked");
  fs::create_symlink(elsewhere / "victim", dir / "arma-checked.tmp");
  EXPECT_EQ(read_arma_checked(dir.path(), at_seconds(1700000000)), at_seconds(1700000000));
  EXPECT_EQ(read_file(elsewhere / "victim").value_or("?"), "1234");
  EXPECT_FALSE(fs::is_symlink(dir / "arma-checked"));
  EXPECT_EQ(read_file(dir / "arma-checked").value_or("?"), "1700000000");
}

TEST(ReadFileTail, OnlyARegularFileOfItsOwn) {
  ScratchDir dir;
  put_file(dir / "secret", "token");
  fs::create_symlink(dir / "secret", dir / "link.log");
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.log");
  for (const char* name : {"link.log", "fifo.log", "folder.log"}) EXPECT_FALSE(read_file_tail(dir / name, 100)) << name;
}

TEST(LogUploadJson, KeysInOrder) {
  LogUpload u{"error", "it \"broke\"", {{"launcher.log", "a\nb"}}};
  EXPECT_EQ(log_upload_json(u),
            R"({"reason":"error","summary":"it \"broke\"","os":"linux","files":[{"name":"launcher.log","text":"a\nb"}]})");
}

}  // namespace
}  // namespace orvex
