#include "support/fake_steam.h"

#include <fstream>
#include <stdexcept>

#include "support/fake_proton.h"

namespace orvex::testing {

namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("couldn't write " + p.string());
}

fs::path library_path(const FakeSteam& steam, const FakeLibrary& lib) {
  return lib.where.empty() ? steam.root : steam.base / lib.where;
}

void make_proton(FakeSteam& steam, const fs::path& dir, const std::string& version) {
  fs::create_directories(dir / "files" / "share" / "default_pfx");
  write_recording_program(dir / "proton", FakeSteam::record_of(dir));
  write(dir / "version", "1712345678 " + version + "\n");
  steam.proton_dirs.push_back(dir);
}

std::string library_folders_vdf(const FakeSteam& steam, const FakeSteamSpec& plan) {
  std::string t = "\"libraryfolders\"\n{\n";
  int n = 0;
  for (const auto& lib : plan.libraries) {
    t += "\t\"" + std::to_string(n++) + "\"\n\t{\n";
    t += "\t\t\"path\"\t\t" + vdf_quote(library_path(steam, lib).string()) + "\n";
    t += "\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"7312648851372392715\"\n";
    t += "\t\t\"totalsize\"\t\t\"0\"\n\t\t\"update_clean_bytes_tally\"\t\t\"0\"\n";
    t += "\t\t\"time_last_update_verified\"\t\t\"0\"\n\t\t\"apps\"\n\t\t{\n";
    for (auto app : lib.apps) t += "\t\t\t\"" + std::to_string(app) + "\"\t\t\"1234567\"\n";
    t += "\t\t}\n\t}\n";
  }
  return t + "}\n";
}

std::string config_vdf(const FakeSteamSpec& plan) {
  auto mapping = [](const std::string& app, const std::string& name) {
    return "\t\t\t\t\t\"" + app + "\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"name\"\t\t" + vdf_quote(name) +
           "\n\t\t\t\t\t\t\"config\"\t\t\"\"\n\t\t\t\t\t\t\"priority\"\t\t\"250\"\n\t\t\t\t\t}\n";
  };
  std::string t =
      "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
      "\t\t\t\t\"AutoUpdateWindowEnabled\"\t\t\"0\" [$WIN32]\n"
      "\t\t\t\t// the player's forced compatibility tools\n"
      "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n";
  if (plan.default_tool) t += mapping("0", *plan.default_tool);
  if (plan.arma_tool) t += mapping("107410", *plan.arma_tool);
  t += "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
  return t;
}

std::string registry_vdf(uint32_t pid, uint32_t user) {
  return "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n\t\t\t\t\"Steam\"\n"
         "\t\t\t\t{\n\t\t\t\t\t\"language\"\t\t\"english\"\n"
         "\t\t\t\t\t\"SourceModInstallPath\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\\\\steamapps\\\\sourcemods\"\n"
         "\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n"
         "\t\t\t\t\t\t\"pid\"\t\t\"" + std::to_string(pid) + "\"\n"
         "\t\t\t\t\t\t\"SteamClientDll\"\t\t\"\"\n"
         "\t\t\t\t\t\t\"ActiveUser\"\t\t\"" + std::to_string(user) + "\"\n"
         "\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

std::string loginusers_vdf(const std::vector<FakeLoginUser>& users) {
  std::string t = "\"users\"\n{\n";
  for (const auto& u : users) {
    t += "\t\"" + u.steam_id + "\"\n\t{\n\t\t\"AccountName\"\t\t\"player\"\n";
    t += "\t\t\"PersonaName\"\t\t\"The \\\"Player\\\"\"\n\t\t\"RememberPassword\"\t\t\"1\"\n";
    t += "\t\t\"WantsOfflineMode\"\t\t\"0\"\n";
    t += std::string("\t\t\"MostRecent\"\t\t\"") + (u.most_recent ? "1" : "0") + "\"\n";
    t += "\t\t\"Timestamp\"\t\t\"1765000000\"\n\t}\n";
  }
  return t + "}\n";
}

}  // namespace

std::string vdf_quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

FakeSteamSpec standard_fake_steam() {
  FakeSteamSpec s;
  FakeLibrary root;
  root.apps = {228980, 1493710};
  root.protons = {"Proton 8.0"};
  FakeLibrary games;
  games.where = "games/SteamLibrary";
  games.apps = {2180100, 107410, 1161040};
  games.arma = true;
  games.workshop = true;
  games.workshop_mods = {"450814", "463939"};
  games.protons = {"Proton 9.0"};
  games.battleye_runtime = true;
  s.libraries = {root, games};
  s.arma_tool = "proton_9";
  s.default_tool = "proton_8";
  s.compat_tools = {"GE-Proton9-20"};
  s.login_users = {{"76561198000000001", false}, {"76561198000000002", true}};
  s.config_info_proton = "Proton 9.0";
  s.other_profiles = {"Bravo", "alpha", "Charlie%20Two"};
  return s;
}

FakeSteam build_fake_steam(const fs::path& base, const FakeSteamSpec& plan) {
  FakeSteam steam;
  steam.base = base;
  steam.home = base / "home";
  if (plan.flatpak) {
    steam.root = steam.home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
    fs::create_directories(steam.home / ".var/app/com.valvesoftware.Steam/.steam");
  } else {
    steam.root = steam.home / ".local/share/Steam";
    fs::create_directories(steam.home / ".steam");
    fs::create_directory_symlink(steam.root, steam.home / ".steam/steam");
    fs::create_directory_symlink(steam.root, steam.home / ".steam/root");
  }
  fs::create_directories(steam.root / "steamapps");
  fs::path state = plan.flatpak ? steam.home / ".var/app/com.valvesoftware.Steam/.steam" : steam.home / ".steam";

  for (const auto& lib : plan.libraries) {
    fs::path dir = library_path(steam, lib);
    fs::create_directories(dir / "steamapps" / "common");
    for (const auto& p : lib.protons) make_proton(steam, dir / "steamapps" / "common" / p, "proton-" + p.substr(7));
    if (lib.battleye_runtime) write(dir / "steamapps/common/Proton BattlEye Runtime/README.txt", "runtime\n");
    if (lib.workshop) {
      fs::create_directories(dir / "steamapps/workshop/content/107410");
      for (const auto& m : lib.workshop_mods)
        write(dir / "steamapps/workshop/content/107410" / m / "meta.cpp", "protocol = 1;\npublishedid = " + m + ";\n");
    }
    if (!lib.arma || steam.arma_exe) continue;
    steam.arma_library = dir;
    steam.arma_exe = dir / "steamapps/common/Arma 3/arma3_x64.exe";
    write(*steam.arma_exe, "");
    if (lib.battleye_launcher) write(steam.arma_exe->parent_path() / "arma3battleye.exe", "");
    steam.compat_data = dir / "steamapps/compatdata/107410";
    fs::create_directories(*steam.compat_data);
    if (plan.config_info_proton) {
      fs::path proton = dir / "steamapps/common" / *plan.config_info_proton;
      write(*steam.compat_data / "config_info",
            "9.0-4\n" + (proton / "files/share/fonts/").string() + "\n" +
                (proton / "files/share/default_pfx/").string() + "\n" + (proton / "files/").string() + "\n");
    }
    if (!plan.prefix) continue;
    steam.prefix_user = *steam.compat_data / "pfx/drive_c/users/steamuser";
    fs::create_directories(*steam.compat_data / "pfx/drive_c/Program Files");
    fs::create_directories(*steam.prefix_user / "AppData/Local/Programs");
    fs::create_directories(*steam.prefix_user / "AppData/Roaming");
    fs::create_directories(*steam.prefix_user / "Documents");
    if (plan.default_profile) write(*steam.prefix_user / "Documents/Arma 3/steamuser.Arma3Profile", "");
    for (const auto& p : plan.other_profiles)
      write(*steam.prefix_user / "Documents/Arma 3 - Other Profiles" / p / (p + ".Arma3Profile"), "");
  }

  write(steam.root / "steamapps/libraryfolders.vdf", library_folders_vdf(steam, plan));
  write(steam.root / "config/config.vdf", config_vdf(plan));
  if (!plan.login_users.empty()) write(steam.root / "config/loginusers.vdf", loginusers_vdf(plan.login_users));
  if (plan.registry_pid) write(state / "registry.vdf", registry_vdf(*plan.registry_pid, plan.active_user));
  for (const auto& tool : plan.compat_tools) {
    fs::path dir = steam.root / "compatibilitytools.d" / tool;
    make_proton(steam, dir, tool);
    write(dir / "compatibilitytool.vdf",
          "\"compatibilitytools\"\n{\n  \"compat_tools\"\n  {\n    \"" + tool +
              "\" // Internal name of this tool\n    {\n      \"install_path\" \".\"\n      \"display_name\" \"" +
              tool + "\"\n      \"from_oslist\"  \"windows\"\n      \"to_oslist\"    \"linux\"\n    }\n  }\n}\n");
  }
  return steam;
}

}  // namespace orvex::testing
