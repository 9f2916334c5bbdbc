// The program's starts: the GTK application, the first start that opens the window and runs
// the core's set-up, and the second starts handed to the running launcher.

#include <cstdio>
#include <cstdlib>

#include "shell/leak_check.h"

#include "shell/shell_window.h"

namespace orvex::shell {

int Shell::first_start(GApplicationCommandLine*) {
  if (started_) return 0;
  started_ = true;
  if (auto link = handed_link(args_, schemes_)) {
    std::lock_guard lock(mutex_);
    current_link_ = *link;
  }
  make_window();
  // WebKit starts its processes while the core sets up; the page's first call waits for the
  // set-up anyway, since both run on this thread.
  if (view_) webkit_web_view_load_uri(view_, std::string(kPageUrl).c_str());
  if (hooks_.setup) {
    Status status = fail("the set-up hook crashed");
    run_guarded([&] { status = hooks_.setup(*this); }, "the set-up hook");
    if (!status) {
      fmt::print(stderr, "error while running the Orvex launcher: {}\n",
                 status.error().full_text());
      exit_status = 101;
      if (window_) gtk_widget_destroy(window_);
      return 101;
    }
  }
  return 0;
}

void Shell::second_start(std::vector<std::string> args, std::string cwd) {
  if (auto link = handed_link(args, schemes_)) {
    {
      std::lock_guard lock(mutex_);
      current_link_ = *link;
    }
    json::Writer w;
    w.begin_array();
    w.string(*link);
    w.end_array();
    emit(kDeepLinkEvent, w.text());
  }
  if (hooks_.second_start)
    run_guarded([&] { hooks_.second_start(std::move(args), std::move(cwd)); }, "a second start");
}

namespace {

gint on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer self) {
  int status = 0;
  run_guarded([&] { status = static_cast<Shell*>(self)->command_line(cmdline); }, "the start-up");
  return status;
}

}  // namespace

std::string_view app_identifier() {
  return ORVEX_APP_IDENTIFIER;
}

void run(int argc, char** argv, CoreHooks hooks) {
  // "--automation" is the shell's own; the core sees the other arguments.
  std::vector<std::string> args;
  bool automation = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == "--automation")
      automation = true;
    else
      args.emplace_back(argv[i]);
  }
  // Never freed: detached threads of the core may still emit until the process ends.
  auto* shell = new Shell(std::move(hooks), args, automation);
  GtkApplication* app = gtk_application_new(std::string(app_identifier()).c_str(),
                                            G_APPLICATION_HANDLES_COMMAND_LINE);
  shell->app = app;
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), shell);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  // The process ends with the loop, here: the core's tasks and detached threads are still
  // running, and exit() would destroy static objects and libraries' state under them.
  std::fflush(nullptr);
#ifdef ORVEX_LEAK_CHECK
  // _Exit skips LeakSanitizer's check at exit; this one ends the process when it finds a leak.
  __lsan_do_leak_check();
#endif
  std::_Exit(shell->exit_status ? shell->exit_status : status);
}

}  // namespace orvex::shell
