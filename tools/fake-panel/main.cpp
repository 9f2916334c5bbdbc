// A small sample community on 127.0.0.1 for trying the launcher by hand and for the
// real-window tests. Prints its address on the first line of standard output and serves
// until SIGINT or SIGTERM.
//
//   orvex-fake-panel [--port N] [--https --ca-out FILE] [--scenario NAME] [--release VERSION]
//                    [--hold-downloads N] [--stall-downloads N] [--stall PATH]
//
// --release publishes a signed AppImage-shaped launcher release of that version and prints
// the tool's test release key on standard error (see release.h).
// --stall PATH (an API path, such as /sessions/11/missions/op.Altis.pbo) makes the next GET of
// that path send its headers and then hold its body until the panel receives SIGUSR1, so a
// test can look at the launcher in the middle of a download; a path given N times holds its
// next N requests.
//
// --hold-downloads N serves the first N mod file requests and holds every later one (before
// its reply starts) until the panel receives SIGUSR1, so a test can look at a sync half way
// through without racing it.
// --stall-downloads N serves the first N mod file requests whole and sends only the headers of
// every later one, holding its body until the panel receives SIGUSR1.
//
// The sign-in page approves at once; the token "test-token" is accepted as well.

#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "release.h"
#include "support/fake_panel.h"
#include "support/sample_community.h"

namespace {

using orvex::testing::FakePanel;
using orvex::testing::FakePanelOptions;
using orvex::testing::Scenario;
using nlohmann::json;

// Lets the first `free` mod file requests through and holds the rest until opened.
class DownloadGate {
 public:
  explicit DownloadGate(long free) : free_(free) {}

  void pass() {
    std::unique_lock lock(mutex_);
    if (free_ > 0) {
      --free_;
      return;
    }
    opened_.wait(lock, [&] { return open_; });
  }

  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  long free_;
  bool open_ = false;
};

bool is_mod_file(const std::string& path) {
  const std::string prefix = std::string(orvex::testing::kApiRoot) + "/mods/";
  return path.starts_with(prefix) && path.find("/files/", prefix.size()) != std::string::npos;
}

int usage() {
  std::cerr << "usage: orvex-fake-panel [--port N] [--https --ca-out FILE] [--scenario NAME] [--release VERSION] [--hold-downloads N] [--stall-downloads N] [--stall PATH]\nscenarios:";
  for (auto name : orvex::testing::scenario_names()) std::cerr << " " << name;
  std::cerr << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  FakePanelOptions options;
  std::string ca_out;
  std::string release;
  long hold_after = -1;
  long stall_after = -1;
  std::vector<std::string> stalled;
  Scenario scenario = Scenario::sample;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--https") {
      options.https = true;
    } else if (a == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
      if (options.port <= 0 || options.port > 65535) return usage();
    } else if (a == "--scenario" && i + 1 < argc) {
      auto named = orvex::testing::scenario_named(argv[++i]);
      if (!named) return usage();
      scenario = *named;
    } else if (a == "--ca-out" && i + 1 < argc) {
      ca_out = argv[++i];
    } else if (a == "--release" && i + 1 < argc) {
      release = argv[++i];
    } else if (a == "--hold-downloads" && i + 1 < argc) {
      hold_after = std::atol(argv[++i]);
      if (hold_after < 0) return usage();
    } else if (a == "--stall-downloads" && i + 1 < argc) {
      stall_after = std::atol(argv[++i]);
      if (stall_after < 0) return usage();
    } else if (a == "--stall" && i + 1 < argc) {
      stalled.emplace_back(argv[++i]);
      if (!stalled.back().starts_with("/")) return usage();
    } else {
      return usage();
    }
  }
  if (options.https && ca_out.empty()) return usage();

  // Every thread inherits the blocked signals, so only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    // Declared before the panel, so it outlives the panel's threads waiting on it.
    DownloadGate gate(hold_after < 0 ? 0 : hold_after);
    FakePanel panel(options);
    fill_sample_community(panel, scenario);
    if (hold_after >= 0) {
      panel.set_hook([&gate](const httplib::Request& req, httplib::Response&) {
        if (is_mod_file(req.path)) gate.pass();
        return false;
      });
    } else {
      gate.open();
    }
    if (!release.empty()) {
      json info = orvex::testing::sample_info();
      info["launcher"] = publish_test_release(panel, release);
      panel.set_info(info);
      std::cerr << "release key (test only): " << test_release_key() << std::endl;
    }
    if (stall_after >= 0) panel.hold_mod_file_bodies(static_cast<size_t>(stall_after));
    // A path given twice holds its next two requests.
    std::map<std::string, int> stalls;
    for (const auto& path : stalled) ++stalls[path];
    for (const auto& [path, times] : stalls) {
      orvex::testing::RouteScript hold;
      hold.stall_after = 0;
      hold.times = times;
      panel.script("GET", path, std::move(hold));
    }
    if (!ca_out.empty()) {
      std::ofstream(ca_out) << panel.ca_pem();
    }
    std::cout << panel.base() << std::endl;
    int received = 0;
    while (sigwait(&signals, &received) == 0 && received == SIGUSR1) {
      gate.open();
      panel.hold_mod_file_bodies(std::nullopt);
      panel.release_stalls();
    }
    // Held requests must not keep the panel's threads from ending.
    gate.open();
  } catch (const std::exception& e) {
    std::cerr << "orvex-fake-panel: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
