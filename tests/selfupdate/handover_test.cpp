#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/bounded.h"
#include "temp_dir.h"

extern char** environ;

namespace orvex::selfupdate {
namespace {

using namespace orvex::testing;

TEST(Handover, TheRestartedLauncherRunsAfterTheOldOneEnds) {
  TempDir dir;
  const std::string guard = (dir / "guard").string();
  const std::string out = (dir / "out").string();
  ::setenv("PROBE_GUARD", guard.c_str(), 1);
  ::setenv("PROBE_OUT", out.c_str(), 1);
  std::string program = HANDOVER_PROBE;
  char old_arg[] = "old";
  char* argv[] = {program.data(), old_arg, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  testing::holds_within(testing::stretched(std::chrono::seconds(30)), [&] { return std::filesystem::exists(out); });
  EXPECT_EQ(read_whole(out), "running");
}

}  // namespace
}  // namespace orvex::selfupdate
