// The program: the desktop shell running the launcher core.

#include "app/launcher.h"
#include "selfupdate/install.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  // Started by an update: the old launcher still holds the single-instance name until it ends.
  orvex::selfupdate::await_handover();
  // Never destroyed: the shell's hooks and the detached threads refer to it until the process ends.
  auto* launcher = new orvex::Launcher();
  orvex::shell::run(argc, argv, launcher->hooks());
}
