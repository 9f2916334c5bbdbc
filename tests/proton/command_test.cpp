#include "proton/command.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "proton/prefix.h"
#include "support/fake_proton.h"
#include "support/fake_steam.h"
#include "support/scratch_dir.h"

namespace orvex::proton {
namespace {

using testing::build_fake_steam;
using testing::FakeSteam;
using testing::put_file;
using testing::ScratchDir;
using testing::standard_fake_steam;
using testing::wait_for_proton_record;

const std::string kGame = "C:\\Program Files\\Steam\\arma3_x64.exe";

struct Rig {
  ScratchDir dir;
  FakeSteam steam;
  Host host;
  ProtonInstall install;

  explicit Rig(testing::FakeSteamSpec plan = standard_fake_steam()) {
    steam = build_fake_steam(dir.path(), plan);
    host.home = steam.home;
    host.env = Environment({"PATH=" + (dir / "bin").string(), "HOME=" + steam.home.string(), "LANG=C.UTF-8"});
    host.nixos_marker = dir / "NIXOS";
    host.nix_system_bin = dir / "system-bin";
    host.nix_per_user_profiles = dir / "per-user";
    install = *find_proton(host, *steam.arma_exe, std::nullopt);
  }
  Settings settings() const {
    Settings s;
    s.arma_exe = steam.arma_exe;
    return s;
  }
};

void executable(const fs::path& p, bool exec_bits = true) {
  put_file(p, "#!/bin/sh\n");
  ::chmod(p.c_str(), exec_bits ? 0755 : 0644);
}

TEST(ProtonCommand, ScriptArgumentsEnvironment) {
  Rig s;
  auto plan = proton_command(s.host, s.install, kGame, {"-nosplash", "-name=a b"}, fs::path("/w"), false);
  ASSERT_TRUE(plan) << plan.error().full_text();
  EXPECT_EQ(plan->program, s.install.proton_dir / "proton");
  EXPECT_EQ(plan->args, (std::vector<std::string>{"run", kGame, "-nosplash", "-name=a b"}));
  EXPECT_EQ(plan->working_dir, fs::path("/w"));
  const auto& env = plan->env;
  EXPECT_EQ(env.get("STEAM_COMPAT_DATA_PATH"), s.install.compat_data.string());
  EXPECT_EQ(env.get("STEAM_COMPAT_CLIENT_INSTALL_PATH"), s.steam.root.string());
  EXPECT_EQ(env.get("STEAM_COMPAT_INSTALL_PATH"), (s.dir / "games/SteamLibrary/steamapps/common/Arma 3").string());
  EXPECT_EQ(env.get("SteamAppId"), "107410");
  EXPECT_EQ(env.get("SteamGameId"), "107410");
  EXPECT_EQ(env.get("STEAM_COMPAT_APP_ID"), "107410");
  EXPECT_FALSE(env.contains("PROTON_BATTLEYE_RUNTIME"));
  EXPECT_EQ(env.get("LANG"), "C.UTF-8");

  auto no_cwd = proton_command(s.host, s.install, kGame, {}, std::nullopt, false);
  ASSERT_TRUE(no_cwd);
  EXPECT_EQ(no_cwd->working_dir, std::nullopt);
}

TEST(ProtonCommand, NixOsRunsThroughSteamRun) {
  Rig s;
  put_file(s.host.nixos_marker, "");
  auto missing = proton_command(s.host, s.install, kGame, {}, std::nullopt, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(),
            "on NixOS, Proton runs through steam-run: add `programs.steam.enable = true;` and `steam-run` to your "
            "configuration, rebuild, then press Play again");
  EXPECT_TRUE(needs_steam_run(s.host));

  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    std::string want;  // relative to the scratch folder
  } cases[] = {
      {"in PATH", [](Rig& t) { executable(t.dir / "bin/steam-run"); }, "bin/steam-run"},
      {"not executable in PATH, then the system profile",
       [](Rig& t) {
         executable(t.dir / "bin/steam-run", false);
         executable(t.dir / "system-bin/steam-run");
       },
       "system-bin/steam-run"},
      {"per-user profile",
       [](Rig& t) {
         t.host.env.set("USER", "p");
         executable(t.dir / "per-user/p/bin/steam-run");
       },
       "per-user/p/bin/steam-run"},
      {"home profile", [](Rig& t) { executable(t.steam.home / ".nix-profile/bin/steam-run"); },
       "home/.nix-profile/bin/steam-run"},
  };
  for (auto& c : cases) {
    Rig t;
    put_file(t.host.nixos_marker, "");
    c.arrange(t);
    auto plan = proton_command(t.host, t.install, kGame, {"-x"}, std::nullopt, false);
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(plan->program, t.dir / c.want) << c.name;
    EXPECT_EQ(plan->args, (std::vector<std::string>{(t.install.proton_dir / "proton").string(), "run", kGame, "-x"}))
        << c.name;
    EXPECT_FALSE(needs_steam_run(t.host)) << c.name;
  }
}

TEST(ProtonCommand, WithoutNixOsSteamRunDoesNotMatter) {
  Rig s;
  EXPECT_FALSE(needs_steam_run(s.host));
  executable(s.dir / "bin/steam-run");
  EXPECT_FALSE(needs_steam_run(s.host));
  auto plan = proton_command(s.host, s.install, kGame, {}, std::nullopt, false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->program, s.install.proton_dir / "proton");
}

TEST(ProtonCommand, EmptyPathEntryMeansTheWorkingFolder) {
  Rig s;
  s.host.env.set("PATH", ":" + (s.dir / "nothing").string());
  const fs::path start = fs::current_path();
  executable(s.dir / "cwd/steam-run");
  fs::current_path(s.dir / "cwd");
  auto found = find_nix_program(s.host, "steam-run");
  fs::current_path(start);
  EXPECT_EQ(found, fs::path("steam-run"));
  s.host.env.remove("PATH");
  EXPECT_EQ(find_nix_program(s.host, "steam-run"), std::nullopt);
}

TEST(ProtonCommand, AppImageVariablesLeaveOnlyTheChild) {
  for (bool appimage : {false, true}) {
    Rig s;
    for (auto name : kAppImageVariables) s.host.env.set(name, "x");
    if (appimage) s.host.env.set("APPIMAGE", "");
    auto plan = proton_command(s.host, s.install, kGame, {}, std::nullopt, false);
    ASSERT_TRUE(plan);
    for (auto name : kAppImageVariables) {
      EXPECT_EQ(plan->env.contains(name), !appimage) << name;
      EXPECT_TRUE(s.host.env.contains(name)) << name;
    }
  }
}

TEST(ProtonCommand, BattlEyeRuntime) {
  Rig s;
  auto plan = proton_command(s.host, s.install, kGame, {}, std::nullopt, true);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->env.get("PROTON_BATTLEYE_RUNTIME"),
            (s.dir / "games/SteamLibrary/steamapps/common/Proton BattlEye Runtime").string());

  // Only in the second library (the root), not in Arma's.
  auto spec2 = standard_fake_steam();
  spec2.libraries[1].battleye_runtime = false;
  spec2.libraries[0].battleye_runtime = true;
  Rig t(spec2);
  auto other = proton_command(t.host, t.install, kGame, {}, std::nullopt, true);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->env.get("PROTON_BATTLEYE_RUNTIME"),
            (t.steam.root / "steamapps/common/Proton BattlEye Runtime").string());

  spec2.libraries[0].battleye_runtime = false;
  Rig none(spec2);
  auto missing = proton_command(none.host, none.install, kGame, {}, std::nullopt, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(),
            "this server uses BattlEye, which needs Steam's \"Proton BattlEye Runtime\" on Linux; install it from "
            "your Steam library (steam://install/1161040) and press Play again");
}

TEST(ProtonCommand, ScriptGoneNamesTheFolder) {
  Rig s;
  fs::remove(s.install.proton_dir / "proton");
  put_file(s.host.nixos_marker, "");  // the script is checked before NixOS
  auto plan = proton_command(s.host, s.install, kGame, {}, std::nullopt, false);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().full_text(),
            "Proton isn't at " + s.install.proton_dir.string() + " any more; choose it again in Settings");
}

TEST(ProtonCommandForArma, PrefixMissingComesFirst) {
  auto plan = standard_fake_steam();
  plan.prefix = false;
  Rig s(plan);
  put_file(s.host.nixos_marker, "");  // without steam-run: the prefix is checked before
  auto got = proton_command_for_arma(s.host, s.settings(), kGame, {}, std::nullopt, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            (CommandError{CommandErrorKind::setup,
                          "Arma 3's Proton prefix doesn't exist yet: in Steam, set Arma 3 to use Proton (Properties "
                          "→ Compatibility), start it once, then come back"}));
}

TEST(ProtonCommandForArma, ErrorsBecomeCommandErrors) {
  Rig s;
  EXPECT_EQ(proton_command_for_arma(s.host, Settings{}, kGame, {}, std::nullopt, false).error().kind,
            CommandErrorKind::setup);
  put_file(s.host.nixos_marker, "");
  auto got = proton_command_for_arma(s.host, s.settings(), kGame, {}, std::nullopt, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CommandErrorKind::error);
  EXPECT_TRUE(got.error().message.starts_with("on NixOS, Proton runs through steam-run")) << got.error().message;
}

TEST(LaunchViaProton, SteamMustRun) {
  Rig s;
  auto got = launch_via_proton(s.host, s.settings(), kGame, {}, *s.steam.arma_exe, false, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (CommandError{CommandErrorKind::error,
                                       "Steam isn't running: start Steam (Arma 3 signs in through it), then press "
                                       "Play again"}));
  EXPECT_FALSE(fs::exists(FakeSteam::record_of(s.install.proton_dir)));
}

TEST(LaunchViaProton, StartsTheRecordedChild) {
  auto plan = standard_fake_steam();
  plan.registry_pid = static_cast<uint32_t>(::getpid());  // "Steam" is this test
  Rig s(plan);
  for (auto name : kAppImageVariables) s.host.env.set(name, "from-the-appimage");
  s.host.env.set("APPIMAGE", "/opt/orvex.AppImage");
  s.host.env.set("PATH", "/usr/bin:/bin");

  // Descriptors of ours that a careless start would hand down: no close-on-exec on either.
  int file = ::open((s.dir / "held-file").c_str(), O_WRONLY | O_CREAT, 0600);
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(sock, 0);
  auto target_of = [](int fd) {
    char buf[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  std::string file_target = target_of(file), sock_target = target_of(sock);

  auto got = launch_via_proton(s.host, s.settings(), kGame, {"-connect=1.2.3.4", "-password=secret"},
                               *s.steam.arma_exe, true, std::pair<std::string, std::string>{"ORVEX_EDEN", "1:abc"});
  ::close(file);
  ::close(sock);
  ASSERT_TRUE(got) << got.error().message;

  auto record = wait_for_proton_record(FakeSteam::record_of(s.install.proton_dir));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->args, (std::vector<std::string>{"run", kGame, "-connect=1.2.3.4", "-password=secret"}));
  EXPECT_EQ(record->working_dir, s.steam.arma_exe->parent_path());
  EXPECT_EQ(record->env.at("STEAM_COMPAT_DATA_PATH"), s.install.compat_data.string());
  EXPECT_EQ(record->env.at("STEAM_COMPAT_CLIENT_INSTALL_PATH"), s.steam.root.string());
  EXPECT_EQ(record->env.at("STEAM_COMPAT_APP_ID"), "107410");
  EXPECT_EQ(record->env.at("SteamAppId"), "107410");
  EXPECT_EQ(record->env.at("SteamGameId"), "107410");
  EXPECT_EQ(record->env.at("PROTON_BATTLEYE_RUNTIME"),
            (s.dir / "games/SteamLibrary/steamapps/common/Proton BattlEye Runtime").string());
  EXPECT_EQ(record->env.at("ORVEX_EDEN"), "1:abc");
  EXPECT_EQ(record->env.at("APPIMAGE"), "/opt/orvex.AppImage");
  for (auto name : kAppImageVariables) EXPECT_FALSE(record->has_env(std::string(name))) << name;
  EXPECT_EQ(s.host.env.get("LD_LIBRARY_PATH"), "from-the-appimage");
  for (const auto& [fd, target] : record->fds) {
    EXPECT_NE(target, file_target) << fd;
    EXPECT_NE(target, sock_target) << fd;
  }
  EXPECT_TRUE(record->fds.count(0) && record->fds.count(1) && record->fds.count(2));
}

TEST(LaunchViaProton, StartFailureIsReported) {
  auto plan = standard_fake_steam();
  plan.registry_pid = static_cast<uint32_t>(::getpid());
  Rig s(plan);
  // A regular file that can't be run: no execute bits, no interpreter line.
  put_file(s.install.proton_dir / "proton", "not a program");
  ::chmod((s.install.proton_dir / "proton").c_str(), 0644);
  auto got = launch_via_proton(s.host, s.settings(), kGame, {}, *s.steam.arma_exe, false, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CommandErrorKind::error);
  EXPECT_TRUE(got.error().message.starts_with("couldn't start Arma 3: ")) << got.error().message;
}

TEST(WindowsPath, Forms) {
  EXPECT_EQ(windows_path("/home/p/mods/ace"), "Z:\\home\\p\\mods\\ace");
  EXPECT_EQ(windows_path("a/b"), "a\\b");
  EXPECT_EQ(windows_path(""), "");
  EXPECT_EQ(windows_path("/x/\xff"), "Z:\\x\\\xef\xbf\xbd");
  EXPECT_EQ(windows_paths({"/a", "b"}), (std::vector<std::string>{"Z:\\a", "b"}));
}

}  // namespace
}  // namespace orvex::proton
