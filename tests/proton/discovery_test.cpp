#include "proton/discovery.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/fake_steam.h"
#include "support/scratch_dir.h"

namespace orvex::proton {
namespace {

using testing::build_fake_steam;
using testing::FakeSteam;
using testing::FakeSteamSpec;
using testing::put_file;
using testing::ScratchDir;
using testing::standard_fake_steam;

const std::string kNoProton =
    "couldn't tell which Proton runs Arma 3. In Steam, open Arma 3's Properties → Compatibility, force a Proton "
    "version, and start the game once";

Host host_for(const FakeSteam& steam) {
  Host h;
  h.home = steam.home;
  return h;
}

TEST(LibraryOfArmaExe, Shapes) {
  struct Case {
    std::string exe;
    std::optional<fs::path> want;
  } cases[] = {
      {"/x/games/SteamLibrary/steamapps/common/Arma 3/arma3_x64.exe", "/x/games/SteamLibrary"},
      {"/x/games/SteamLibrary/SteamApps/COMMON/Arma 3/arma3_x64.exe", "/x/games/SteamLibrary"},
      {"/steamapps/common/Arma 3/arma3_x64.exe", "/"},
      {"lib/steamapps/common/Arma 3/arma3_x64.exe", "lib"},
      {"steamapps/common/Arma 3/arma3_x64.exe", std::nullopt},
      {"/x/Arma 3/arma3_x64.exe", std::nullopt},
      {"/x/steamapps/other/Arma 3/arma3_x64.exe", std::nullopt},
      {"arma3_x64.exe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(library_of_arma_exe(c.exe), c.want) << c.exe;
}

TEST(ConfigInfo, Parse) {
  struct Case {
    std::string name, text;
    std::optional<std::string> version;
    std::optional<fs::path> folder;
  } cases[] = {
      {"padded version, folder from line 3",
       "  9.0-4  \r\n/x/other\r\n/p/Proton 9.0/files/share/default_pfx/\n/p/Other/files/\n", "9.0-4",
       "/p/Proton 9.0"},
      {"blank first line", "   \n/p/P/files/x\n", std::nullopt, "/p/P"},
      {"never from line 1", "/p/P/files/x\n", "/p/P/files/x", std::nullopt},
      {"dist of older builds", "5.0\n/p/Old/dist/share\n", "5.0", "/p/Old"},
      {"files wins over an earlier dist", "7.0\n/p/a/dist/b/files/c\n", "7.0", "/p/a/dist/b"},
      {"trimmed lines", "7.0\n   /p/T/files/   \n", "7.0", "/p/T"},
      {"marker at the start gives the empty path", "7.0\n/files/x\n", "7.0", fs::path()},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto [version, folder] = parse_config_info(c.text);
    EXPECT_EQ(version, c.version) << c.name;
    EXPECT_EQ(folder, c.folder) << c.name;
  }
}

TEST(ProtonFolderForTool, Names) {
  struct Case {
    std::string tool;
    std::optional<std::string> want;
  } cases[] = {
      {"proton_7", "Proton 7.0"},         {"proton_10", "Proton 10.0"},   {"proton_63", "Proton 6.3"},
      {"proton_513", "Proton 5.13"},      {"proton_9", "Proton 9.0"},     {"proton_hotfix", "Proton Hotfix"},
      {"proton_experimental", "Proton - Experimental"},                   {"proton_", std::nullopt},
      {"proton_9a", std::nullopt},        {"Proton_9", std::nullopt},     {"GE-Proton9-20", std::nullopt},
      {"proton_Hotfix", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(proton_folder_for_tool(c.tool), c.want) << c.tool;
}

TEST(CompatTool, ArmaMappingThenDefault) {
  auto config = [](std::string_view arma, std::string_view def) {
    return "\"InstallConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"CompatToolMapping\" { \"0\" { \"name\" \"" +
           std::string(def) + "\" } \"107410\" { \"name\" \"" + std::string(arma) + "\" } } } } } }";
  };
  EXPECT_EQ(compat_tool_for_arma(config("proton_9", "proton_8")), "proton_9");
  EXPECT_EQ(compat_tool_for_arma(config("", "proton_8")), "proton_8");
  EXPECT_EQ(compat_tool_for_arma(config("", "")), std::nullopt);
  EXPECT_EQ(compat_tool_for_arma("\"InstallConfigStore\" { }"), std::nullopt);
}

TEST(CheckProtonDir, FolderOrScript) {
  ScratchDir d;
  put_file(d / "P/proton", "#!/bin/sh\n");
  fs::create_directories(d / "Empty");
  EXPECT_EQ(check_proton_dir(d / "P"), d / "P");
  EXPECT_EQ(check_proton_dir(d / "P/proton"), d / "P");
  auto bad = check_proton_dir(d / "Empty");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_text(), (d / "Empty").string() + " isn't a Proton folder (it has no `proton` script)");
  fs::create_directories(d / "Q/proton");  // a folder named proton is no script
  EXPECT_FALSE(check_proton_dir(d / "Q"));
  EXPECT_FALSE(check_proton_dir(d / "Q/proton"));
}

struct Discovery {
  std::string name;
  std::function<void(FakeSteamSpec&)> plan;
  std::function<void(const FakeSteam&)> after = [](const FakeSteam&) {};
  std::optional<std::string> chosen;  // relative to the base folder
  std::optional<std::string> want_proton;  // relative to the base folder
  std::optional<std::string> want_version;
  std::optional<std::string> want_error;
};

TEST(FindProton, Choices) {
  const std::string games = "games/SteamLibrary/steamapps/common/";
  const std::string root = "home/.local/share/Steam/";
  Discovery cases[] = {
      {"config_info", [](FakeSteamSpec&) {}, {}, {}, games + "Proton 9.0", "9.0-4"},
      {"chosen script beats config_info", [](FakeSteamSpec&) {}, {}, root + "steamapps/common/Proton 8.0/proton",
       root + "steamapps/common/Proton 8.0", "proton-8.0"},
      {"chosen folder without script ends the search", [](FakeSteamSpec&) {},
       [](const FakeSteam& s) { fs::create_directories(s.base / "nothing"); }, "nothing", {}, {},
       "/nothing isn't a Proton folder (it has no `proton` script)"},
      {"mapping to a Steam build", [](FakeSteamSpec& s) { s.config_info_proton.reset(); }, {}, {},
       games + "Proton 9.0", std::nullopt},
      {"mapping to an installed tool by folder name",
       [](FakeSteamSpec& s) {
         s.config_info_proton.reset();
         s.arma_tool = "GE-Proton9-20";
       },
       {}, {}, root + "compatibilitytools.d/GE-Proton9-20", std::nullopt},
      {"installed tool found by its compatibilitytool.vdf",
       [](FakeSteamSpec& s) {
         s.config_info_proton.reset();
         s.arma_tool = "GE-Proton9-20";
       },
       [](const FakeSteam& s) {
         fs::rename(s.root / "compatibilitytools.d/GE-Proton9-20", s.root / "compatibilitytools.d/renamed");
       },
       {}, root + "compatibilitytools.d/renamed", std::nullopt},
      {"installed tool without a script is passed over",
       [](FakeSteamSpec& s) {
         s.config_info_proton.reset();
         s.arma_tool = "GE-Proton9-20";
       },
       [](const FakeSteam& s) { fs::remove(s.root / "compatibilitytools.d/GE-Proton9-20/proton"); }, {}, {}, {},
       kNoProton},
      {"empty Arma mapping falls back to the default",
       [](FakeSteamSpec& s) {
         s.config_info_proton.reset();
         s.arma_tool = "";
       },
       {}, {}, root + "steamapps/common/Proton 8.0", std::nullopt},
      {"config_info naming a missing build, then the mapping",
       [](FakeSteamSpec& s) { s.config_info_proton = "Proton 5.13"; }, {}, {}, games + "Proton 9.0", "9.0-4"},
      {"config_info with an empty folder names nothing",
       [](FakeSteamSpec& s) {
         s.arma_tool.reset();
         s.default_tool.reset();
       },
       [](const FakeSteam& s) {
         // An empty folder would be our working folder, where a `proton` waits.
         put_file(*s.compat_data / "config_info", "9.0-4\n/files/share/\n");
         put_file(s.base / "cwd/proton", "");
         fs::current_path(s.base / "cwd");
       },
       {}, {}, {}, kNoProton},
      {"no mapping at all",
       [](FakeSteamSpec& s) {
         s.config_info_proton.reset();
         s.arma_tool.reset();
         s.default_tool.reset();
       },
       {}, {}, {}, {}, kNoProton},
      {"unknown tool name",
       [](FakeSteamSpec& s) {
         s.config_info_proton.reset();
         s.arma_tool = "luxtorpeda";
       },
       {}, {}, {}, {}, kNoProton},
  };
  const fs::path start_dir = fs::current_path();
  for (const auto& c : cases) {
    ScratchDir d;
    auto plan = standard_fake_steam();
    c.plan(plan);
    auto steam = build_fake_steam(d.path(), plan);
    if (c.after) c.after(steam);
    std::optional<fs::path> chosen;
    if (c.chosen) chosen = d / *c.chosen;
    auto got = find_proton(host_for(steam), *steam.arma_exe, chosen);
    fs::current_path(start_dir);
    if (c.want_error) {
      ASSERT_FALSE(got) << c.name;
      std::string want = *c.want_error;
      if (want.starts_with("/")) want = d.path().string() + want;
      EXPECT_EQ(got.error().full_text(), want) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().full_text();
    EXPECT_EQ(got->proton_dir, d / *c.want_proton) << c.name;
    EXPECT_EQ(got->version, c.want_version) << c.name;
    EXPECT_EQ(got->steam, steam.root) << c.name;
    EXPECT_EQ(got->library, d / "games/SteamLibrary") << c.name;
    EXPECT_EQ(got->compat_data, d / "games/SteamLibrary/steamapps/compatdata/107410") << c.name;
  }
}

TEST(FindProton, VersionFileWords) {
  ScratchDir d;
  auto steam = build_fake_steam(d.path(), standard_fake_steam());
  fs::path p = d / "games/SteamLibrary/steamapps/common/Proton 9.0";
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> want;
  } cases[] = {{"1712345678 proton-9.0-4\n", "proton-9.0-4"}, {"", ""}, {"  \n", ""}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    fs::remove(p / "version");
    if (c.file) put_file(p / "version", *c.file);
    auto got = find_proton(host_for(steam), *steam.arma_exe, p);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->version, c.want) << c.file.value_or("(none)");
  }
}

TEST(FindProton, SteamRootOfTheLibrary) {
  ScratchDir d;
  auto plan = standard_fake_steam();
  plan.libraries.resize(1);  // the root's list doesn't know Arma's library
  auto steam = build_fake_steam(d.path(), plan);
  put_file(d / "elsewhere/steamapps/common/Arma 3/arma3_x64.exe", "");
  fs::path exe = d / "elsewhere/steamapps/common/Arma 3/arma3_x64.exe";
  fs::path chosen = steam.root / "steamapps/common/Proton 8.0";

  auto got = find_proton(host_for(steam), exe, chosen);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->steam, steam.root);  // nobody knows it: the first root

  fs::path flat = steam.home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
  put_file(flat / "steamapps/libraryfolders.vdf",
           "\"libraryfolders\" { \"0\" { \"path\" \"" + (d / "elsewhere").string() + "/\" } }");
  got = find_proton(host_for(steam), exe, chosen);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->steam, flat);

  Host none;
  got = find_proton(none, exe, chosen);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->steam, d / "elsewhere");
  EXPECT_EQ(got->library, d / "elsewhere");
}

TEST(FindProton, OutsideASteamLibrary) {
  ScratchDir d;
  put_file(d / "Arma 3/arma3_x64.exe", "");
  auto got = find_proton(Host{}, d / "Arma 3/arma3_x64.exe", std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().full_text(),
            (d / "Arma 3/arma3_x64.exe").string() +
                " isn't in a Steam library; on Linux the launcher needs the Steam copy of Arma 3 "
                "(…/steamapps/common/Arma 3)");
}

TEST(ProtonForArma, CommandErrors) {
  ScratchDir d;
  auto steam = build_fake_steam(d.path(), standard_fake_steam());
  Settings s;
  auto got = proton_for_arma(host_for(steam), s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (CommandError{CommandErrorKind::setup, "set where Arma 3 is installed first"}));
  s.arma_exe = steam.arma_exe->parent_path();  // a folder is not the program
  EXPECT_EQ(proton_for_arma(host_for(steam), s).error().kind, CommandErrorKind::setup);
  s.arma_exe = steam.arma_exe;
  s.proton_dir = d / "nothing";
  got = proton_for_arma(host_for(steam), s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CommandErrorKind::error);
  EXPECT_EQ(got.error().message, (d / "nothing").string() + " isn't a Proton folder (it has no `proton` script)");
  s.proton_dir.reset();
  EXPECT_TRUE(proton_for_arma(host_for(steam), s));
}

TEST(ProtonInstallJson, KeysInOrder) {
  ProtonInstall i{"/s", "/l", "/l/steamapps/compatdata/107410", "/p", std::nullopt};
  json::Writer w;
  ASSERT_TRUE(json::write(w, i));
  EXPECT_EQ(w.text(),
            "{\"steam\":\"/s\",\"library\":\"/l\",\"compat_data\":\"/l/steamapps/compatdata/107410\","
            "\"proton_dir\":\"/p\",\"version\":null}");
}

}  // namespace
}  // namespace orvex::proton
