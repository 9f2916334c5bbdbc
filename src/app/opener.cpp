#include "app/opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "base/text.h"

extern char** environ;

namespace orvex {
namespace {

constexpr std::string_view kTargetVariable = "ORVEX_OPEN_TARGET";

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The candidates execvp would try, resolved before fork so the child only calls execve.
std::vector<std::string> candidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(start, colon - start);
    start = colon + 1;
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (is_executable_file(candidate)) out.push_back(std::move(candidate));
  }
  return out;
}

pid_t wait_for(pid_t pid, int& status) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

bool running_under_wsl() {
  if (::access("/proc/sys/fs/binfmt_misc/WSLInterop", F_OK) == 0) return true;
  std::ifstream in("/proc/sys/kernel/osrelease");
  std::string release;
  std::getline(in, release);
  return ascii_lower(release).find("microsoft") != std::string::npos;
}

std::vector<OpenerProgram> opener_programs(std::string_view target, bool wsl) {
  std::string t(target);
  std::vector<OpenerProgram> out;
  if (wsl) {
    // WSLENV names the variables that cross over to Windows programs.
    const char* wslenv = std::getenv("WSLENV");
    std::string passed(kTargetVariable);
    if (wslenv && *wslenv) passed += std::string(":") + wslenv;
    out.push_back({{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                    "Start-Process -FilePath $env:" + std::string(kTargetVariable)},
                   {std::string(kTargetVariable) + "=" + t, "WSLENV=" + passed}});
  }
  out.push_back({{"xdg-open", t}, {}});
  out.push_back({{"gio", "open", t}, {}});
  out.push_back({{"gnome-open", t}, {}});
  out.push_back({{"kde-open", "--", t}, {}});
  return out;
}

Status start_detached(const OpenerProgram& program) {
  if (program.argv.empty()) return fail(errno_error(EINVAL));
  auto paths = candidates(program.argv[0]);
  if (paths.empty()) return fail(errno_error(ENOENT));
  for (const auto& arg : program.argv)
    if (contains_nul(arg)) return fail(errno_error(EINVAL));

  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  for (const auto& a : program.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& extra : program.env)
      if (std::string_view(extra).substr(0, extra.find('=')) == name) replaced = true;
    if (!replaced) env_store.emplace_back(entry);
  }
  for (const auto& extra : program.env) env_store.push_back(extra);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_error(errno));
  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(errno_error(err));
  }
  if (middle == 0) {
    // The short-lived middle process: the opener becomes an orphan that init reaps.
    pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
      }
      int err = ENOENT;
      for (const auto& p : paths) {
        ::execve(p.c_str(), argv.data(), envp.data());
        err = errno;
      }
      ssize_t ignored = ::write(fds[1], &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    }
    int err = child < 0 ? errno : 0;
    if (err != 0) {
      ssize_t ignored = ::write(fds[1], &err, sizeof err);
      (void)ignored;
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  wait_for(middle, status);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return fail(errno_error(err));
  return {};
}

Status open_with_desktop(std::string_view target, std::optional<bool> wsl) {
  Status last = fail(errno_error(ENOENT));
  for (const auto& program : opener_programs(target, wsl.value_or(running_under_wsl()))) {
    last = start_detached(program);
    if (last) return last;
  }
  return last;
}

}  // namespace orvex
