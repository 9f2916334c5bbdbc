#include "base/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/text.h"
#include "base/thread.h"

extern char** environ;

namespace orvex {

namespace {

std::string_view entry_name(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

Error spawn_error(int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);
  return Error(std::string(msg) + " (os error " + std::to_string(err) + ")");
}

// Owns the spawn attributes and file actions so every exit path releases them.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ok = false;
  bool actions_ok = false;
  ~SpawnSetup() {
    if (attr_ok) posix_spawnattr_destroy(&attr);
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

Environment::Environment(std::vector<std::string> entries) {
  for (auto& e : entries) {
    auto eq = e.find('=');
    if (eq == std::string::npos) continue;
    set(std::string_view(e).substr(0, eq), std::string_view(e).substr(eq + 1));
  }
}

Environment Environment::current() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return Environment(std::move(entries));
}

std::optional<std::string_view> Environment::get(std::string_view name) const {
  for (const auto& e : entries_)
    if (entry_name(e) == name && e.size() > name.size()) return std::string_view(e).substr(name.size() + 1);
  return std::nullopt;
}

void Environment::set(std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& e : entries_) {
    if (entry_name(e) == name && e.size() > name.size()) {
      e = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

void Environment::remove(std::string_view name) {
  std::erase_if(entries_, [&](const std::string& e) { return entry_name(e) == name && e.size() > name.size(); });
}

Result<pid_t> spawn_process(const ProcessSpec& plan) {
  const std::string program = plan.program.string();
  if (program.empty() || contains_nul(program)) return fail(spawn_error(ENOENT));
  for (const auto& a : plan.args)
    if (contains_nul(a)) return fail(spawn_error(EINVAL));
  for (const auto& e : plan.env.entries())
    if (contains_nul(e)) return fail(spawn_error(EINVAL));

  std::vector<char*> argv;
  argv.reserve(plan.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : plan.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(plan.env.entries().size() + 1);
  for (const auto& e : plan.env.entries()) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  SpawnSetup s;
  if (int rc = posix_spawnattr_init(&s.attr); rc != 0) return fail(spawn_error(rc));
  s.attr_ok = true;
  if (int rc = posix_spawn_file_actions_init(&s.actions); rc != 0) return fail(spawn_error(rc));
  s.actions_ok = true;

  // The launcher may ignore or block signals (SIGPIPE for its sockets); a child starts clean.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Close-on-exec is set wherever we open a descriptor, but a library may not; closing
  // everything above 2 in the child keeps our sockets and files out of it either way.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3); rc != 0) return fail(spawn_error(rc));
  std::string cwd;
  if (plan.working_dir) {
    cwd = plan.working_dir->string();
    if (contains_nul(cwd)) return fail(spawn_error(EINVAL));
    if (int rc = posix_spawn_file_actions_addchdir_np(&s.actions, cwd.c_str()); rc != 0)
      return fail(spawn_error(rc));
  }

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  if (rc != 0) return fail(spawn_error(rc));
  return pid;
}

Result<int> wait_process(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(errno_error(errno, "couldn't wait for a child process"));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Result<pid_t> start_detached_process(const ProcessSpec& plan) {
  auto pid = spawn_process(plan);
  if (!pid) return pid;
  spawn_detached([p = *pid] { (void)wait_process(p); });
  return pid;
}

}  // namespace orvex
