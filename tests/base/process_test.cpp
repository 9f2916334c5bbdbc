#include "base/process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "base/host.h"
#include "support/bounded.h"
#include "support/fake_proton.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

std::string fd_target(int fd) {
  char buf[4096];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(Environment, SetReplacesInPlaceAndRemoveDrops) {
  Environment env({"A=1", "B=2", "NOEQUALS", "A=3", "C="});
  EXPECT_EQ(env.entries(), (std::vector<std::string>{"A=3", "B=2", "C="}));
  env.set("B", "x=y");
  env.set("D", "4");
  env.remove("A");
  env.remove("AB");
  EXPECT_EQ(env.entries(), (std::vector<std::string>{"B=x=y", "C=", "D=4"}));
  EXPECT_EQ(env.get("C"), "");
  EXPECT_EQ(env.get("CC"), std::nullopt);
  EXPECT_TRUE(env.contains("C"));
}

TEST(Host, HomeFromTheVariableOrTheUserDatabase) {
  EXPECT_EQ(home_folder(Environment({"HOME=/home/p"})), fs::path("/home/p"));
  // Empty or absent: the user database (root's home here, whatever it is).
  auto db = home_folder(Environment({"HOME="}));
  EXPECT_EQ(db, home_folder(Environment()));
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->empty());
}

TEST(Process, ArgvWorkingFolderAndExactEnvironment) {
  ScratchDir d;
  fs::path record = d / "record";
  testing::write_recording_program(d / "prog", record);
  fs::create_directories(d / "work dir");
  ProcessSpec plan;
  plan.program = d / "prog";
  plan.args = {"a b", "", "$HOME", "'q'"};
  plan.working_dir = d / "work dir";
  plan.env = Environment({"PATH=/usr/bin:/bin", "ONLY=this"});
  auto pid = spawn_process(plan);
  ASSERT_TRUE(pid) << pid.error().full_text();
  EXPECT_EQ(wait_process(*pid), 0);
  auto r = testing::read_proton_record(record);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->args, plan.args);
  EXPECT_EQ(r->working_dir, d / "work dir");
  r->env.erase("PWD");  // the shell adds it
  EXPECT_EQ(r->env, (std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"ONLY", "this"}}));
}

TEST(Process, ChildGetsNoDescriptorOfOursBeyondTheStandardThree) {
  ScratchDir d;
  fs::path record = d / "record";
  testing::write_recording_program(d / "prog", record);
  // Opened without close-on-exec, as a careless library might.
  int file = ::open((d / "held").c_str(), O_WRONLY | O_CREAT, 0600);
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  std::vector<std::string> ours;
  for (int fd : {file, sock, pipes[0], pipes[1]}) ours.push_back(fd_target(fd));

  ProcessSpec plan;
  plan.program = d / "prog";
  plan.env = Environment({"PATH=/usr/bin:/bin"});
  auto pid = spawn_process(plan);
  for (int fd : {file, sock, pipes[0], pipes[1]}) ::close(fd);
  ASSERT_TRUE(pid);
  ASSERT_EQ(wait_process(*pid), 0);
  auto r = testing::read_proton_record(record);
  ASSERT_TRUE(r);
  for (const auto& [fd, target] : r->fds)
    for (const auto& t : ours) EXPECT_NE(target, t) << "descriptor " << fd;
}

TEST(Process, SignalsStartAtTheirDefaults) {
  ScratchDir d;
  // SIGPIPE ignored and SIGTERM blocked here must not reach the child.
  struct sigaction old_pipe {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &old_mask);

  ProcessSpec plan;
  plan.program = "/bin/sh";
  plan.args = {"-c", "kill -TERM $$; sleep 30"};
  plan.env = Environment({"PATH=/usr/bin:/bin"});
  auto pid = spawn_process(plan);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_process(*pid), 128 + SIGTERM);
}

TEST(Process, ExitCodeAndStartFailure) {
  ScratchDir d;
  testing::write_recording_program(d / "prog", d / "record", 3);
  ProcessSpec plan;
  plan.program = d / "prog";
  plan.env = Environment({"PATH=/usr/bin:/bin"});
  auto pid = spawn_process(plan);
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_process(*pid), 3);

  plan.program = d / "missing";
  auto missing = spawn_process(plan);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "No such file or directory (os error 2)");
  plan.program = d / "prog";
  plan.working_dir = d / "no such folder";
  EXPECT_FALSE(spawn_process(plan));
  plan.working_dir.reset();
  plan.args = {std::string("a\0b", 3)};
  EXPECT_FALSE(spawn_process(plan));
}

TEST(Process, DetachedChildIsReaped) {
  ScratchDir d;
  fs::path record = d / "record";
  testing::write_recording_program(d / "prog", record);
  ProcessSpec plan;
  plan.program = d / "prog";
  plan.env = Environment({"PATH=/usr/bin:/bin"});
  auto pid = start_detached_process(plan);
  ASSERT_TRUE(pid);
  ASSERT_TRUE(testing::wait_for_proton_record(record));
  // A child that ended but was never reaped keeps its /proc entry as a zombie. The child ends
  // right after its record, and the reaper waits on it from the start.
  fs::path entry = "/proc/" + std::to_string(*pid);
  EXPECT_TRUE(testing::holds_within(testing::promptly(), [&] { return !fs::exists(entry); })) << "not reaped";
}

}  // namespace
}  // namespace orvex
