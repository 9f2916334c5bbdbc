// Plays an old launcher that restarts itself ("old") or the new launcher it starts (no
// arguments). A lock on the PROBE_GUARD file stands for the single-instance name.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "selfupdate/install.h"

namespace {

int claim_guard() {
  int fd = ::open(std::getenv("PROBE_GUARD"), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return -1;
  return fd;
}

void report(const std::string& text) {
  std::string out = std::getenv("PROBE_OUT");
  std::ofstream(out + ".tmp") << text;
  std::filesystem::rename(out + ".tmp", out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "old") {
    if (claim_guard() < 0) return 2;
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    if (!orvex::selfupdate::spawn_launcher(self)) return 3;
    // The old window takes a moment to close while the new launcher starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 0;
  }
  orvex::selfupdate::await_handover();
  const bool note_left = std::getenv("ORVEX_HANDOVER_PID") != nullptr;
  report(claim_guard() >= 0 ? (note_left ? "running, note left" : "running") : "refused by the running launcher");
  return 0;
}
