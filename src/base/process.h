#pragma once
// Starting child programs: argv only (never a shell), an explicit environment, an optional
// working folder, and no descriptor of ours beyond standard input, output and error.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvex {

// A child's environment as "NAME=value" entries, in order, each name once.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::vector<std::string> entries);
  // A copy of this process's environment. Read it once at start-up, before threads run.
  static Environment current();

  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  // Replaces the entry of that name in place, or appends it.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

struct ProcessSpec {
  std::filesystem::path program;
  // The arguments after argv[0], which is the program's path.
  std::vector<std::string> args;
  // The launcher's own working folder when none.
  std::optional<std::filesystem::path> working_dir;
  Environment env;
};

// Starts the child and returns its id; the caller must reap it (wait_process). Signal
// dispositions and the signal mask are reset to their defaults in the child. The error text
// is the system's description of why the program could not be started.
Result<pid_t> spawn_process(const ProcessSpec& plan);

// Starts the child and forgets it: a thread of ours reaps it when it ends, so no zombie stays.
// The id is only for messages: by the time it is read the process may be gone.
Result<pid_t> start_detached_process(const ProcessSpec& plan);

// Waits for a child started by spawn_process: its exit code, or 128 plus the signal that
// ended it.
Result<int> wait_process(pid_t pid);

}  // namespace orvex
