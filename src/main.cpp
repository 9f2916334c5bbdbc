// The program: the desktop shell running the launcher core.

#include "app/launcher.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  // Lives for the whole process: the shell's hooks and detached threads refer to it.
  static orvex::Launcher launcher;
  return orvex::shell::run(argc, argv, launcher.hooks());
}
