// A small sample community on 127.0.0.1 for trying the launcher by hand and for the
// real-window tests. Prints its address on the first line of standard output and serves
// until SIGINT or SIGTERM.
//
//   orvex-fake-panel [--port N] [--https --ca-out FILE] [--release VERSION]
//
// --release publishes a signed AppImage-shaped launcher release of that version and prints
// the tool's test release key on standard error (see release.h).
//
// The sign-in page approves at once; the token "test-token" is accepted as well.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "release.h"
#include "support/fake_panel.h"

namespace {

using orvex::testing::FakePanel;
using orvex::testing::FakePanelOptions;
using nlohmann::json;

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Deterministic filler, so a file's digest is the same on every start.
std::string make_bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return s;
}

std::string today_at(int hour) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:00:00Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, hour);
  return buf;
}

struct SampleMod {
  int64_t id;
  std::string name;
  std::string folder;
  std::vector<std::pair<std::string, size_t>> files;
};

json add_mod(FakePanel& panel, const SampleMod& m) {
  json files = json::array();
  uint64_t total = 0;
  unsigned seed = static_cast<unsigned>(m.id) * 100;
  for (const auto& [path, size] : m.files) {
    std::string bytes = make_bytes(size, ++seed);
    files.push_back({{"path", path}, {"size", size}, {"sha256", hex(orvex::testing::sha256(bytes))}});
    panel.set_mod_file(m.id, path, std::move(bytes));
    total += size;
  }
  panel.set_manifest(m.id, {{"id", m.id}, {"name", m.name}, {"folder", m.folder}, {"version", "1.0." + std::to_string(m.id)},
                            {"size", total}, {"files", files}});
  return {{"id", m.id}, {"name", m.name}, {"folder", m.folder}, {"size", total}, {"downloadable", true},
          {"workshop_url", nullptr}, {"version", "1.0." + std::to_string(m.id)}};
}

json sample_info() {
  return {{"name", "Sorvik Test Community"}, {"enabled", true}, {"api_version", 1}, {"orvex_version", "test"},
          {"sso_label", "Sign in with the test panel"}};
}

void fill(FakePanel& panel) {
  panel.set_info(sample_info());
  panel.set_player({{"id", 7}, {"name", "Test Pilot"}, {"avatar", nullptr}});

  json core = add_mod(panel, {101, "Test Core", "@test_core", {{"mod.cpp", 180}, {"addons/core.pbo", 300'000}}});
  json maps = add_mod(panel, {102, "Test Maps", "@test_maps", {{"addons/maps.pbo", 2'500'000}, {"addons/maps.pbo.sig", 550}}});
  json units = add_mod(panel, {103, "Test Units", "@test_units",
                               {{"mod.cpp", 120}, {"addons/units.pbo", 800'000}, {"keys/test.bikey", 170}}});
  json external = {{"id", 104}, {"name", "Workshop Only"}, {"folder", "@workshop_only"}, {"size", 0},
                   {"downloadable", false}, {"workshop_url", "https://example.invalid/workshop/104"}, {"version", nullptr}};

  auto server = [](int64_t id, std::string name, uint16_t port, std::string state, json mods, bool password) {
    return json{{"id", id}, {"name", name}, {"hostname", name + " | test"}, {"host", "127.0.0.1"}, {"port", port},
                {"password", password ? json("letmein") : json(nullptr)}, {"has_password", password},
                {"state", state}, {"mission", "Sample Mission"}, {"max_players", 64}, {"battleye", false},
                {"creator_dlcs", json::array()}, {"mods", mods}, {"teamspeak", nullptr}};
  };
  panel.set_servers({{"community", "Sorvik Test Community"},
                     {"servers", {server(1, "Main Operations", 2302, "running", {core, maps, units}, false),
                                  server(2, "Training", 2402, "running", {core}, false),
                                  server(3, "Private Event", 2502, "stopped", {core, units, external}, true)}},
                     {"help_url", nullptr}});

  std::string mission = make_bytes(40'000, 9001);
  panel.set_mission(11, "op_sample.Altis.pbo", mission);
  json mission_rec{{"title", "Operation Sample"}, {"map", "Altis"}, {"briefing", "Take the hill."}, {"slot_count", 40},
                   {"filename", "op_sample.Altis.pbo"}, {"installed", true}, {"size", mission.size()},
                   {"sha256", hex(orvex::testing::sha256(mission))}, {"cached", nullptr}};
  panel.set_sessions({{"timezone", "UTC"},
                      {"sessions",
                       {{{"id", 11}, {"remote_id", "op-11"}, {"title", "Evening Operation"}, {"starts_at", today_at(19)},
                         {"ends_at", today_at(22)}, {"shown_until", today_at(23)}, {"url", nullptr}, {"server_id", 1},
                         {"missions", {mission_rec}}, {"attended", true}},
                        {{"id", 12}, {"remote_id", nullptr}, {"title", "Basic Training"}, {"starts_at", today_at(17)},
                         {"ends_at", nullptr}, {"shown_until", nullptr}, {"url", nullptr}, {"server_id", 2},
                         {"missions", json::array()}, {"attended", false}}}}});
  panel.set_getting_started({{"checklist", {{"steps", {"Install Arma 3", "Sign in", "Join training"}}}},
                             {"training_server_id", 2}});
  panel.set_json("GET", "/teamspeak", {{"available", true}, {"link", nullptr}});
  panel.set_json("GET", "/teamspeak/online", json::array());
}

int usage() {
  std::cerr << "usage: orvex-fake-panel [--port N] [--https --ca-out FILE] [--release VERSION]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  FakePanelOptions options;
  std::string ca_out;
  std::string release;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--https") {
      options.https = true;
    } else if (a == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
      if (options.port <= 0 || options.port > 65535) return usage();
    } else if (a == "--ca-out" && i + 1 < argc) {
      ca_out = argv[++i];
    } else if (a == "--release" && i + 1 < argc) {
      release = argv[++i];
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
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    FakePanel panel(options);
    fill(panel);
    if (!release.empty()) {
      json info = sample_info();
      info["launcher"] = publish_test_release(panel, release);
      panel.set_info(info);
      std::cerr << "release key (test only): " << test_release_key() << std::endl;
    }
    if (!ca_out.empty()) {
      std::ofstream(ca_out) << panel.ca_pem();
    }
    std::cout << panel.base() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::cerr << "orvex-fake-panel: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
