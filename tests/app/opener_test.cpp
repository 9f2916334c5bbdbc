#include "app/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "temp_dir.h"

namespace orvex {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Makes a stub program that records its arguments (one a line) and one variable in `log`.
void make_stub(const TempDir& dir, const std::string& name, bool executable = true) {
  write_text(dir / name,
             "#!/bin/sh\nprintf '%s\\n' \"" + name + "\" \"$@\" \"env=$ORVEX_OPEN_TARGET\" > \"$STUB_LOG\"\n"
             ": > \"$STUB_LOG.done\"\n");
  ::chmod((dir / name).c_str(), executable ? 0755 : 0644);
}

// The opener does not wait for the program, so the test waits for its record.
std::string wait_for_log(const std::filesystem::path& log) {
  auto done = log;
  done += ".done";
  for (int i = 0; i < 600; ++i) {
    if (std::filesystem::exists(done)) return read_text(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "(no record)";
}

struct OpenerTest : ::testing::Test {
  TempDir bin, out;
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  void SetUp() override {
    ::setenv("PATH", bin.path().c_str(), 1);
    ::setenv("STUB_LOG", (out / "log").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }
};

TEST_F(OpenerTest, FirstStartableProgramWinsAndGetsTheTargetUnchanged) {
  make_stub(bin, "xdg-open", /*executable=*/false);  // found but cannot be executed
  make_stub(bin, "gio");
  make_stub(bin, "kde-open");
  const std::string target = "https://example.com/a b?x='1';$(touch /tmp/pwned)";
  ASSERT_TRUE(open_with_desktop(target, false));
  EXPECT_EQ(wait_for_log(out / "log"), "gio\nopen\n" + target + "\nenv=\n");
}

TEST_F(OpenerTest, LastProgramOfTheChain) {
  make_stub(bin, "kde-open");
  ASSERT_TRUE(open_with_desktop("/home/you/mods", false));
  EXPECT_EQ(wait_for_log(out / "log"), "kde-open\n--\n/home/you/mods\nenv=\n");
}

TEST_F(OpenerTest, NothingStartableGivesTheSystemText) {
  auto r = open_with_desktop("https://example.com", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "No such file or directory (os error 2)");
}

TEST_F(OpenerTest, UnderWslPowerShellGetsTheTargetOnlyThroughItsEnvironment) {
  make_stub(bin, "powershell.exe");
  make_stub(bin, "xdg-open");
  const std::string target = "https://example.com/\";Remove-Item C:\\ -Recurse;\"";
  ASSERT_TRUE(open_with_desktop(target, true));
  std::string log = wait_for_log(out / "log");
  EXPECT_EQ(log, "powershell.exe\n-NoProfile\n-NonInteractive\n-Command\nStart-Process -FilePath "
                 "$env:ORVEX_OPEN_TARGET\nenv=" + target + "\n");
  for (const auto& program : opener_programs(target, true)) {
    if (program.argv[0] != "powershell.exe") continue;
    for (const auto& arg : program.argv) EXPECT_EQ(arg.find(target), std::string::npos);
  }
}

TEST_F(OpenerTest, ChainOrder) {
  auto names = [](bool wsl) {
    std::string s;
    for (const auto& p : opener_programs("t", wsl)) s += p.argv[0] + " ";
    return s;
  };
  EXPECT_EQ(names(false), "xdg-open gio gnome-open kde-open ");
  EXPECT_EQ(names(true), "powershell.exe xdg-open gio gnome-open kde-open ");
}

}  // namespace
}  // namespace orvex
