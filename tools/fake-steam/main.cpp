// Builds the fake Steam installation of the tests in a folder, for trying the launcher by hand
// and for the real-window tests: HOME=<folder>/home makes the launcher find it.
//
//   orvex-fake-steam FOLDER [--flatpak] [--no-prefix] [--no-arma] [--running-pid PID]
//                    [--workshop-item ID]...
//
// --workshop-item adds a subscribed Workshop item to the library that holds Arma's Workshop
// content. Arma 3 comes whole, as Steam installs it: with the BattlEye launcher beside the game
// (the library also holds the Proton BattlEye Runtime), so a BattlEye server can be played.
// Prints where things are as one JSON object.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "support/fake_steam.h"

namespace {

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string opt(const std::optional<std::filesystem::path>& p) { return p ? quote(p->string()) : "null"; }

int usage() {
  std::cerr << "usage: orvex-fake-steam FOLDER [--flatpak] [--no-prefix] [--no-arma] [--running-pid PID] "
               "[--workshop-item ID]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::filesystem::path base = argv[1];
  auto plan = orvex::testing::standard_fake_steam();
  for (auto& lib : plan.libraries) lib.battleye_launcher = lib.arma;
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--flatpak") {
      plan.flatpak = true;
    } else if (a == "--no-prefix") {
      plan.prefix = false;
    } else if (a == "--no-arma") {
      for (auto& lib : plan.libraries) lib.arma = false;
    } else if (a == "--running-pid" && i + 1 < argc) {
      plan.registry_pid = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--workshop-item" && i + 1 < argc) {
      std::string_view id = argv[++i];
      if (id.empty() || id.find_first_not_of("0123456789") != std::string_view::npos) return usage();
      auto holder = std::find_if(plan.libraries.begin(), plan.libraries.end(), [](auto& l) { return l.workshop; });
      if (holder == plan.libraries.end()) return usage();
      holder->workshop_mods.emplace_back(id);
    } else {
      return usage();
    }
  }
  try {
    std::filesystem::create_directories(base);
    auto steam = orvex::testing::build_fake_steam(std::filesystem::absolute(base), plan);
    std::string protons;
    for (const auto& p : steam.proton_dirs) protons += (protons.empty() ? "" : ",") + quote(p.string());
    std::cout << "{\"home\":" << quote(steam.home.string()) << ",\"root\":" << quote(steam.root.string())
              << ",\"arma_library\":" << opt(steam.arma_library) << ",\"arma_exe\":" << opt(steam.arma_exe)
              << ",\"compat_data\":" << opt(steam.compat_data) << ",\"prefix_user\":" << opt(steam.prefix_user)
              << ",\"proton_dirs\":[" << protons << "]}\n";
  } catch (const std::exception& e) {
    std::cerr << "orvex-fake-steam: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
