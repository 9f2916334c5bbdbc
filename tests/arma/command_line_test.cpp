#include "arma/command_line.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace orvex::arma {
namespace {

using Args = std::vector<std::string>;
using testing::put_file;
using testing::ScratchDir;

Server server_at(std::string host, uint16_t port) {
  Server s;
  s.id = 1;
  s.host = std::move(host);
  s.port = port;
  return s;
}

LaunchOptions no_options() {
  LaunchOptions o;
  o.skip_logos = false;
  return o;
}

TEST(LaunchOptionArgs, EachOptionGivesItsArguments) {
  struct Case {
    const char* what;
    void (*set)(LaunchOptions&);
    Args want;
  };
  const Case cases[] = {
      {"skip_logos", [](LaunchOptions& o) { o.skip_logos = true; }, {"-noSplash", "-skipIntro"}},
      {"window", [](LaunchOptions& o) { o.window = true; }, {"-window"}},
      {"empty_world", [](LaunchOptions& o) { o.empty_world = true; }, {"-world=empty"}},
      {"show_script_errors", [](LaunchOptions& o) { o.show_script_errors = true; }, {"-showScriptErrors"}},
      {"no_pause", [](LaunchOptions& o) { o.no_pause = true; }, {"-noPause"}},
      {"check_signatures", [](LaunchOptions& o) { o.check_signatures = true; }, {"-checkSignatures"}},
      {"enable_ht", [](LaunchOptions& o) { o.enable_ht = true; }, {"-enableHT"}},
      {"huge_pages", [](LaunchOptions& o) { o.huge_pages = true; }, {"-hugePages"}},
      {"file_patching", [](LaunchOptions& o) { o.file_patching = true; }, {"-filePatching"}},
      {"no_logs", [](LaunchOptions& o) { o.no_logs = true; }, {"-noLogs"}},
      {"unit", [](LaunchOptions& o) { o.unit = "a b"; }, {"-unit=a b"}},
      {"par_file", [](LaunchOptions& o) { o.par_file = "C:\\p q\\par.txt"; }, {"-par=C:\\p q\\par.txt"}},
      {"cpu_count", [](LaunchOptions& o) { o.cpu_count = 8; }, {"-cpuCount=8"}},
      {"ex_threads", [](LaunchOptions& o) { o.ex_threads = 7; }, {"-exThreads=7"}},
      {"ex_threads zero", [](LaunchOptions& o) { o.ex_threads = 0; }, {"-exThreads=0"}},
      {"malloc", [](LaunchOptions& o) { o.malloc = "system"; }, {"-malloc=system"}},
      {"max_mem", [](LaunchOptions& o) { o.max_mem = 4294967295u; }, {"-maxMem=4294967295"}},
      {"max_vram", [](LaunchOptions& o) { o.max_vram = 2048; }, {"-maxVRAM=2048"}},
      {"profiles_dir", [](LaunchOptions& o) { o.profiles_dir = " C:\\prof "; }, {"-profiles= C:\\prof "}},
      {"extra alone", [](LaunchOptions& o) { o.extra = "-window"; }, {}},
  };
  for (const Case& c : cases) {
    LaunchOptions o = no_options();
    c.set(o);
    EXPECT_EQ(launch_option_args(o), c.want) << c.what;
  }
}

TEST(LaunchOptionArgs, FlagsComeBeforeValuesInTableOrder) {
  LaunchOptions o;
  o.no_logs = true;
  o.window = true;
  o.profiles_dir = "P";
  o.unit = "U";
  o.max_vram = 1;
  o.check_signatures = true;
  EXPECT_EQ(launch_option_args(o), (Args{"-noSplash", "-skipIntro", "-window", "-checkSignatures", "-noLogs",
                                         "-unit=U", "-maxVRAM=1", "-profiles=P"}));
}

TEST(SplitExtraArgs, Words) {
  struct Case {
    std::string extra;
    Args want;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t\n ", {}},
      {"\"\"", {}},
      {"  \"\"  ", {}},
      {"-a  -b\t-c", {"-a", "-b", "-c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"-cfg=\"C:\\My Files\\x.cfg\" -y", {"-cfg=C:\\My Files\\x.cfg", "-y"}},
      {"\"unclosed run  to the end", {"unclosed run  to the end"}},
      {"back\\slash \\\"q", {"back\\slash", "\\q"}},
      // A no-break space and an ideographic space separate too; "é" is an ordinary letter.
      {"x\xc2\xa0y\xe3\x80\x80z", {"x", "y", "z"}},
      {"caf\xc3\xa9 \"\xc2\xa0\"", {"caf\xc3\xa9", "\xc2\xa0"}},
  };
  for (const Case& c : cases) {
    LaunchOptions o;
    o.extra = c.extra;
    EXPECT_EQ(split_extra_args(o), c.want) << c.extra;
  }
}

TEST(ArmaCommandArgs, DefaultsOffline) {
  EXPECT_EQ(arma_command_args(server_at("h", 2302), {}, std::nullopt, false, LaunchOptions{}),
            (Args{"-noSplash", "-skipIntro"}));
}

TEST(ArmaCommandArgs, ConnectionProfileAndPassword) {
  struct Case {
    const char* what;
    std::optional<std::string> password;
    std::optional<std::string> profile;
    bool connect;
    Args want;
  };
  const Case cases[] = {
      {"join with all", "s3cret pw", "  Bravo Two \t", true,
       {"-connect=play.example.org", "-port=2302", "-name=Bravo Two", "-password=s3cret pw"}},
      {"no password", std::nullopt, std::nullopt, true, {"-connect=play.example.org", "-port=2302"}},
      {"empty password", "", std::nullopt, true, {"-connect=play.example.org", "-port=2302"}},
      {"blank profile", std::nullopt, " \xe3\x80\x80 ", true, {"-connect=play.example.org", "-port=2302"}},
      {"offline ignores the password", "s3cret", "P", false, {"-name=P"}},
  };
  for (const Case& c : cases) {
    Server s = server_at("play.example.org", 2302);
    s.password = c.password;
    EXPECT_EQ(arma_command_args(s, {}, c.profile, c.connect, no_options()), c.want) << c.what;
  }
}

TEST(ArmaCommandArgs, ModListJoinsDlcsThenMods) {
  struct Case {
    const char* what;
    std::vector<std::string> dlcs;
    Args mods;
    Args want;
  };
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"two dlcs and a mod", {"gm", "vn"}, {"Z:\\m\\@ace"}, {"-mod=gm;vn;Z:\\m\\@ace"}},
      {"an empty dlc folder keeps its place", {"gm", ""}, {"a"}, {"-mod=gm;;a"}},
      {"only an empty dlc folder", {""}, {}, {"-mod="}},
      {"a folder holding ; is joined unchanged", {}, {"a;b", "c d"}, {"-mod=a;b;c d"}},
  };
  for (const Case& c : cases) {
    Server s = server_at("h", 1);
    for (const auto& f : c.dlcs) s.creator_dlcs.push_back(Dlc{f, "name", std::nullopt});
    EXPECT_EQ(arma_command_args(s, c.mods, std::nullopt, false, no_options()), c.want) << c.what;
  }
}

TEST(ArmaCommandArgs, PlayersWordsComeLastWithoutTheLaunchersOwn) {
  LaunchOptions o;
  o.extra = "-noSplash \"-mod=@evil\" -PORT=1 -world=altis -Connect=x -NAME=y \"-password=p\" -modx -names "
            "-cfg=\"C:\\a b\\c.cfg\"";
  Server s = server_at("h", 2302);
  EXPECT_EQ(arma_command_args(s, {"m"}, std::nullopt, true, o),
            (Args{"-noSplash", "-skipIntro", "-connect=h", "-port=2302", "-mod=m", "-noSplash", "-world=altis", "-modx",
                  "-names", "-cfg=C:\\a b\\c.cfg"}));
  // Offline drops them as well.
  o.extra = "-connect=1.2.3.4 -x";
  EXPECT_EQ(arma_command_args(s, {}, std::nullopt, false, o), (Args{"-noSplash", "-skipIntro", "-x"}));
}

TEST(BattlEyeWrap, WithoutBattlEyeNothingChanges) {
  auto got = battleye_wrap("/nowhere/arma3_x64.exe", false, {"-a"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (LaunchCommand{"/nowhere/arma3_x64.exe", {"-a"}}));
}

TEST(BattlEyeWrap, LauncherBesideTheGameComesFirst) {
  ScratchDir d;
  auto exe = d / "Arma 3" / "arma3_x64.exe";
  put_file(exe, "");
  put_file(d / "Arma 3" / "arma3battleye.exe", "");
  auto got = battleye_wrap(exe, true, {"-connect=h", "-mod=a;b"});
  ASSERT_TRUE(got) << got.error().full_text();
  EXPECT_EQ(got->program, d / "Arma 3" / "arma3battleye.exe");
  EXPECT_EQ(got->args, (Args{"2", "1", "1", "-exe", "arma3_x64.exe", "-connect=h", "-mod=a;b"}));

  // A link to the launcher counts; the game's own file name is what follows -exe.
  auto other = d / "Arma 3" / "arma3.exe";
  std::filesystem::remove(d / "Arma 3" / "arma3battleye.exe");
  put_file(d / "real-be.exe", "");
  std::filesystem::create_symlink(d / "real-be.exe", d / "Arma 3" / "arma3battleye.exe");
  got = battleye_wrap(other, true, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, (Args{"2", "1", "1", "-exe", "arma3.exe"}));
}

TEST(BattlEyeWrap, MissingLauncherIsAnError) {
  ScratchDir d;
  auto exe = d / "Arma 3" / "arma3_x64.exe";
  put_file(exe, "");
  auto missing_message = [&] {
    return "this server uses BattlEye, but " + (d / "Arma 3" / "arma3battleye.exe").string() +
           " is missing; verify Arma 3's files in Steam";
  };
  auto got = battleye_wrap(exe, true, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().full_text(), missing_message());
  // A folder in its place, or a link to nothing, is not the launcher.
  std::filesystem::create_directories(d / "Arma 3" / "arma3battleye.exe");
  EXPECT_FALSE(battleye_wrap(exe, true, {}));
  std::filesystem::remove(d / "Arma 3" / "arma3battleye.exe");
  std::filesystem::create_symlink(d / "gone.exe", d / "Arma 3" / "arma3battleye.exe");
  got = battleye_wrap(exe, true, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().full_text(), missing_message());
}

TEST(DisplayCommandLine, MasksPasswords) {
  struct Case {
    Args args;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"-connect=h", "-password=hunter2", "-mod=a b"}, "-connect=h -password=******** -mod=a b"},
      {{"-password="}, "-password=********"},
      {{"-password=x;y z very long indeed"}, "-password=********"},
      {{"-Password=shown", "-passwor"}, "-Password=shown -passwor"},
      {{"-cfg=C:\\a b\\c.cfg"}, "-cfg=C:\\a b\\c.cfg"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_command_line(c.args), c.want) << c.want;
}

}  // namespace
}  // namespace orvex::arma
