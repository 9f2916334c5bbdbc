// A small sample community on 127.0.0.1 for trying the launcher by hand and for the
// real-window tests. Prints its address on the first line of standard output and serves
// until SIGINT or SIGTERM.
//
//   orvex-fake-panel [--port N] [--https --ca-out FILE] [--scenario NAME] [--release VERSION]
//                    [--stall PATH]
//
// --release publishes a signed AppImage-shaped launcher release of that version and prints
// the tool's test release key on standard error (see release.h).
// --stall PATH (an API path, such as /sessions/11/missions/op.Altis.pbo) makes the next GET of
// that path send its headers and then hold its body until the panel receives SIGUSR1, so a
// test can look at the launcher in the middle of a download.
//
// The sign-in page approves at once; the token "test-token" is accepted as well.

#include <signal.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "release.h"
#include "support/fake_panel.h"
#include "support/sample_community.h"

namespace {

using orvex::testing::FakePanel;
using orvex::testing::FakePanelOptions;
using orvex::testing::Scenario;
using nlohmann::json;

int usage() {
  std::cerr << "usage: orvex-fake-panel [--port N] [--https --ca-out FILE] [--scenario NAME] [--release VERSION] [--stall PATH]\nscenarios:";
  for (auto name : orvex::testing::scenario_names()) std::cerr << " " << name;
  std::cerr << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  FakePanelOptions options;
  std::string ca_out;
  std::string release;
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
    FakePanel panel(options);
    fill_sample_community(panel, scenario);
    if (!release.empty()) {
      json info = orvex::testing::sample_info();
      info["launcher"] = publish_test_release(panel, release);
      panel.set_info(info);
      std::cerr << "release key (test only): " << test_release_key() << std::endl;
    }
    for (const auto& path : stalled) {
      orvex::testing::RouteScript hold;
      hold.stall_after = 0;
      hold.times = 1;
      panel.script("GET", path, std::move(hold));
    }
    if (!ca_out.empty()) {
      std::ofstream(ca_out) << panel.ca_pem();
    }
    std::cout << panel.base() << std::endl;
    int received = 0;
    while (sigwait(&signals, &received) == 0 && received == SIGUSR1) panel.release_stalls();
  } catch (const std::exception& e) {
    std::cerr << "orvex-fake-panel: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
