#pragma once
// The launcher core as the desktop shell sees it: the set-up hook, the command handler and the
// second-start callback.

#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "base/shell_api.h"

namespace orvex {

inline constexpr std::string_view kConfigVariable = "ORVEX_LAUNCHER_CONFIG";

// The reply of a task whose work crashed: kind "error" with the crash's description, logged at ERROR.
Outcome task_crash_reply(const std::string& description);

class Launcher {
 public:
  // `pool` runs the long commands; the process's pool by default.
  explicit Launcher(TaskPool* pool = nullptr);
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // The hooks refer to this object, which must outlive the shell's run.
  CoreHooks hooks();

  // The set-up hook: config folder, log, sign-in file, settings, the state, the link scheme,
  // the deep-link listener and the start-up join link. Fails only when the config folder
  // cannot be named.
  Status setup(ShellApi& shell);
  // The detached threads of the set-up hook (the radio link thread); they run for the life of
  // the process. The hook starts them after a successful set-up; tests of set-up alone don't.
  void start_background_threads();
  bool dispatch(CommandCall call);
  void second_start(std::vector<std::string> args, std::string cwd);

  // The registered state; null before set-up.
  std::shared_ptr<AppState> state() const { return state_.get(); }
  const CommandTable& commands() const { return *table_; }

 private:
  std::shared_ptr<const CommandTable> table_;
  SetOnce<std::shared_ptr<AppState>> state_;
  std::atomic<ShellApi*> shell_{nullptr};
  std::atomic<bool> threads_started_{false};
  Dispatcher dispatcher_;
};

}  // namespace orvex
