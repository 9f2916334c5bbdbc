#include "proton/setup_commands.h"

#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "proton/prefix.h"
#include "support/fake_steam.h"
#include "support/scratch_dir.h"

namespace orvex::proton {
namespace {

using testing::build_fake_steam;
using testing::FakeSteam;
using testing::put_file;
using testing::ScratchDir;
using testing::standard_fake_steam;

Host host_for(const FakeSteam& steam, const ScratchDir& d) {
  Host h;
  h.home = steam.home;
  h.env = Environment({"PATH=" + (d / "bin").string()});
  h.nixos_marker = d / "NIXOS";
  h.nix_system_bin = d / "system-bin";
  h.nix_per_user_profiles = d / "per-user";
  h.proc_root = d / "proc";
  return h;
}

TEST(PrefixFolders, Layout) {
  ProtonInstall i{"/s", "/l", "/c", "/p", std::nullopt};
  EXPECT_EQ(prefix_user_dir(i), fs::path("/c/pfx/drive_c/users/steamuser"));
  EXPECT_EQ(prefix_folders(i), (PrefixFolders{{"/c/pfx/drive_c/Program Files",
                                               "/c/pfx/drive_c/users/steamuser/AppData/Local/Programs",
                                               "/c/pfx/drive_c/users/steamuser/AppData/Local"},
                                              fs::path("/c/pfx/drive_c/users/steamuser/AppData/Roaming")}));
  ScratchDir d;
  auto steam = build_fake_steam(d.path(), standard_fake_steam());
  Host h = host_for(steam, d);
  Settings s;
  EXPECT_EQ(arma_prefix_folders(h, s), PrefixFolders{});
  put_file(d / "Arma 3/arma3_x64.exe", "");
  s.arma_exe = d / "Arma 3/arma3_x64.exe";  // outside any library
  EXPECT_EQ(arma_prefix_folders(h, s), PrefixFolders{});
  s.arma_exe = steam.arma_exe;
  EXPECT_EQ(arma_prefix_folders(h, s).roaming, *steam.prefix_user / "AppData/Roaming");
}

TEST(ProtonStatus, ArmaNotSet) {
  ScratchDir d;
  auto steam = build_fake_steam(d.path(), standard_fake_steam());
  Host h = host_for(steam, d);
  put_file(h.nixos_marker, "");
  put_file(h.proc_root / "31/comm", "steam\n");
  auto st = proton_status(h, Settings{});
  EXPECT_EQ(*proton_status_json(st),
            "{\"proton\":null,\"prefix_ready\":false,\"steam_running\":true,\"battleye_runtime\":false,"
            "\"needs_steam_run\":true,\"error\":\"set where Arma 3 is installed first\"}");
}

TEST(ProtonStatus, Cases) {
  struct Case {
    std::string name;
    std::function<void(testing::FakeSteamSpec&)> plan;
    bool outside_library = false;
    bool want_proton, want_prefix, want_battleye;
  } cases[] = {
      {"ready", [](testing::FakeSteamSpec&) {}, false, true, true, true},
      {"prefix not made yet", [](testing::FakeSteamSpec& s) { s.prefix = false; }, false, true, false, true},
      {"no runtime", [](testing::FakeSteamSpec& s) { s.libraries[1].battleye_runtime = false; }, false, true, true,
       false},
      {"outside a library", [](testing::FakeSteamSpec&) {}, true, false, false, false},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    auto plan = standard_fake_steam();
    c.plan(plan);
    auto steam = build_fake_steam(d.path(), plan);
    Host h = host_for(steam, d);
    Settings s;
    s.arma_exe = steam.arma_exe;
    if (c.outside_library) {
      put_file(d / "Arma 3/arma3_x64.exe", "");
      s.arma_exe = d / "Arma 3/arma3_x64.exe";
    }
    auto st = proton_status(h, s);
    EXPECT_EQ(st.proton.has_value(), c.want_proton) << c.name;
    EXPECT_EQ(st.prefix_ready, c.want_prefix) << c.name;
    EXPECT_EQ(st.battleye_runtime, c.want_battleye) << c.name;
    EXPECT_FALSE(st.steam_running) << c.name;
    EXPECT_FALSE(st.needs_steam_run) << c.name;
    if (c.outside_library) {
      EXPECT_EQ(st.error, s.arma_exe->string() +
                              " isn't in a Steam library; on Linux the launcher needs the Steam copy of Arma 3 "
                              "(…/steamapps/common/Arma 3)");
    } else {
      EXPECT_EQ(st.error, std::nullopt) << c.name;
    }
  }
}

TEST(ProtonStatus, JsonOfAFoundProton) {
  ScratchDir d;
  auto plan = standard_fake_steam();
  plan.registry_pid = static_cast<uint32_t>(::getpid());
  auto steam = build_fake_steam(d.path(), plan);
  Host h = host_for(steam, d);
  h.proc_root = "/proc";
  Settings s;
  s.arma_exe = steam.arma_exe;
  const std::string lib = (d / "games/SteamLibrary").string();
  EXPECT_EQ(*proton_status_reply(h, s),
            "{\"proton\":{\"steam\":\"" + steam.root.string() + "\",\"library\":\"" + lib +
                "\",\"compat_data\":\"" + lib + "/steamapps/compatdata/107410\",\"proton_dir\":\"" + lib +
                "/steamapps/common/Proton 9.0\",\"version\":\"9.0-4\"},\"prefix_ready\":true,"
                "\"steam_running\":true,\"battleye_runtime\":true,\"needs_steam_run\":false,\"error\":null}");
}

TEST(SetupReplies, DetectArmaAndWorkshop) {
  ScratchDir d;
  auto steam = build_fake_steam(d.path(), standard_fake_steam());
  Host h = host_for(steam, d);
  EXPECT_EQ(*detect_arma_reply(h), "\"" + steam.arma_exe->string() + "\"");
  EXPECT_EQ(*workshop_dirs_reply(h),
            "[\"" + (d / "games/SteamLibrary/steamapps/workshop/content/107410").string() + "\"]");
  Host empty;
  EXPECT_EQ(*detect_arma_reply(empty), "null");
  EXPECT_EQ(*workshop_dirs_reply(empty), "[]");
}

TEST(SetupReplies, UndecodablePathFailsTheReply) {
  ScratchDir d;
  fs::path bad = d / "lib\xff";
  put_file(bad / "steamapps/common/Arma 3/arma3_x64.exe", "");
  put_file(d / "P/proton", "");
  Settings s;
  s.arma_exe = bad / "steamapps/common/Arma 3/arma3_x64.exe";
  s.proton_dir = d / "P";
  auto st = proton_status_reply(Host{}, s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), json::kInvalidPathText);
}

TEST(ListProfiles, FromArmasPrefix) {
  ScratchDir d;
  auto steam = build_fake_steam(d.path(), standard_fake_steam());
  Host h = host_for(steam, d);
  Settings s;
  EXPECT_EQ(*list_profiles_reply(h, s), "[]");
  s.arma_exe = steam.arma_exe;
  auto ps = list_profiles_blocking(h, s);
  std::vector<std::string> names;
  for (const auto& p : ps) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"steamuser", "alpha", "Bravo", "Charlie Two"}));
  EXPECT_TRUE(ps[0].is_default);
  EXPECT_EQ(ps[0].path, *steam.prefix_user / "Documents/Arma 3");
  // A chosen Proton that isn't one: no profiles, no error.
  s.proton_dir = d / "nothing";
  EXPECT_EQ(*list_profiles_reply(h, s), "[]");
}

}  // namespace
}  // namespace orvex::proton
