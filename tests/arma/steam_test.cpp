#include "arma/steam.h"

#include <gtest/gtest.h>

#include "arma/path_key.h"
#include "support/fake_steam.h"
#include "support/open_counter.h"
#include "support/scratch_dir.h"

namespace orvex::arma {
namespace {

using testing::build_fake_steam;
using testing::FakeLibrary;
using testing::OpenCounter;
using testing::put_file;
using testing::ScratchDir;
using testing::standard_fake_steam;

Host host_with_home(std::optional<fs::path> home) {
  Host h;
  h.home = std::move(home);
  return h;
}

TEST(LibraryFolders, ParseCases) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<LibraryFolder> want;
  } cases[] = {
      {"current format",
       "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/a\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1\"\n"
       "\t\t\t\"107410\"\t\t\"2\"\n\t\t}\n\t}\n\t\"1\"\n\t{\n\t\t\"PATH\"\t\t\"/b\"\n\t}\n}\n",
       {{"/a", {228980, 107410}}, {"/b", {}}}},
      {"no path", "\"l\" { \"0\" { \"label\" \"x\" \"apps\" { \"1\" \"2\" } } }", {}},
      {"last path wins", "\"l\" { \"0\" { \"path\" \"/a\" \"path\" \"/b\" } }", {{"/b", {}}}},
      {"app keys",
       "\"l\" { \"0\" { \"path\" \"/a\" \"apps\" { \"+5\" \"0\" \"-5\" \"0\" \"1e3\" \"0\" \"\" \"0\" "
       "\"4294967296\" \"0\" \"4294967295\" \"0\" \" 6\" \"0\" } } }",
       {{"/a", {5, 4294967295u}}}},
      {"old format", "\"LibraryFolders\" { \"TimeNextStatsReport\" \"1\" \"1\" \"/old/lib\" }", {}},
      {"never closed", "\"l\" { \"0\" { \"path\" \"/a\" ", {}},
      {"apps outside a library are ignored", "\"l\" { \"path\" \"/x\" \"apps\" { \"7\" \"1\" } }", {}},
      {"escaped key and value", "\"l\" { \"0\" { \"pa\\th\" \"C:\\\\Games\\\"x\" } }", {{"C:\\Games\"x", {}}}},
      {"deeper blocks inside apps", "\"l\" { \"0\" { \"path\" \"/a\" \"apps\" { \"x\" { \"9\" \"1\" } \"8\" \"1\" } } }",
       {{"/a", {8}}}},
      {"a block after apps", "\"l\" { \"0\" { \"path\" \"/a\" \"apps\" { \"1\" \"1\" } \"other\" { \"2\" \"1\" } } }",
       {{"/a", {1}}}},
      {"a key before a closing brace stays pending", "\"l\" { \"0\" { \"path\" } \"/a\" { } }", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_library_folders(c.text), c.want) << c.name;
}

TEST(SteamReadScope, EachFileOncePerScope) {
  ScratchDir d;
  auto steam = build_fake_steam(d.path(), standard_fake_steam());
  const Host host = host_with_home(steam.home);
  OpenCounter library_file(steam.root / "steamapps" / "libraryfolders.vdf");
  const auto libraries = steam_libraries(host);
  (void)steam_libraries(host);
  EXPECT_EQ(library_file.opens(), 2) << "without a scope every call reads";
  {
    SteamReadScope command;
    EXPECT_EQ(steam_libraries(host), libraries);
    {
      SteamReadScope nested;
      (void)detect_arma_exe(host);
      (void)find_workshop_dirs(host);
    }
    (void)mod_search_dirs(host, {});
    EXPECT_EQ(library_file.opens(), 3);
    // A file missing at the first read stays missing for the scope.
    EXPECT_FALSE(read_steam_file(d / "missing.vdf"));
    put_file(d / "missing.vdf", "\"a\" \"b\"");
    EXPECT_FALSE(read_steam_file(d / "missing.vdf"));
  }
  // The next command reads afresh.
  EXPECT_EQ(*read_steam_file(d / "missing.vdf"), "\"a\" \"b\"");
  (void)steam_libraries(host);
  EXPECT_EQ(library_file.opens(), 4);
}

TEST(SteamFiles, ReadUpToFourMebibytes) {
  ScratchDir d;
  put_file(d / "at.vdf", std::string(kSteamFileLimit, 'a'));
  put_file(d / "over.vdf", std::string(kSteamFileLimit + 1, 'a'));
  EXPECT_EQ(kSteamFileLimit, 4u << 20);
  EXPECT_TRUE(read_steam_file(d / "at.vdf"));
  EXPECT_FALSE(read_steam_file(d / "over.vdf"));
  EXPECT_FALSE(read_text_file(d / "over.vdf"));
}

TEST(PathKey, ResolvesLinksAndDropsTrailingSlashes) {
  ScratchDir d;
  fs::create_directories(d / "real");
  fs::create_directory_symlink(d / "real", d / "link");
  std::string real = path_key(d / "real");
  EXPECT_EQ(path_key(d / "link"), real);
  EXPECT_EQ(path_key((d / "real").string() + "/"), real);
  EXPECT_EQ(path_key((d / "real").string() + "/../real"), real);
  EXPECT_EQ(path_key("/no/such/place//"), "/no/such/place");
  EXPECT_EQ(path_key("/"), "");
  EXPECT_EQ(path_key(std::string("/tmp/a\0b", 8)), std::string("/tmp/a\0b", 8));
  EXPECT_EQ(path_key(std::string("/no/such/\xff")), "/no/such/\xef\xbf\xbd");
}

TEST(SteamRoots, NoHomeGivesNothing) {
  Host h = host_with_home(std::nullopt);
  EXPECT_TRUE(steam_roots(h).empty());
  EXPECT_TRUE(steam_libraries(h).empty());
  EXPECT_FALSE(detect_arma_exe(h));
  EXPECT_TRUE(find_workshop_dirs(h).empty());
}

TEST(SteamRoots, LinkedRootsCountOnce) {
  ScratchDir d;
  auto steam = build_fake_steam(d.path(), standard_fake_steam());
  EXPECT_EQ(steam_roots(host_with_home(steam.home)), std::vector<fs::path>{steam.root});
}

TEST(SteamRoots, FlatpakOnly) {
  ScratchDir d;
  auto plan = standard_fake_steam();
  plan.flatpak = true;
  auto steam = build_fake_steam(d.path(), plan);
  EXPECT_EQ(steam_roots(host_with_home(steam.home)),
            std::vector<fs::path>{steam.home / ".var/app/com.valvesoftware.Steam/.local/share/Steam"});
}

TEST(SteamRoots, CandidatesNeedASteamappsFolder) {
  ScratchDir d;
  fs::path home = d / "home";
  fs::create_directories(home / ".local/share/Steam");  // no steamapps
  put_file(home / ".steam/steam/steamapps", "a file");
  fs::create_directories(home / ".steam/debian-installation/steamapps");
  fs::create_directories(home / "snap/steam/common/.local/share/Steam/steamapps");
  EXPECT_EQ(steam_roots(host_with_home(home)),
            (std::vector<fs::path>{home / ".steam/debian-installation", home / "snap/steam/common/.local/share/Steam"}));
}

TEST(SteamLibraries, ArmaLibrariesFirstThenTheRoot) {
  ScratchDir d;
  testing::FakeSteamSpec plan;
  FakeLibrary a{.where = "A", .apps = {1}};
  FakeLibrary b{.where = "B", .apps = {2, 107410}};
  FakeLibrary c{.where = "C", .apps = {3}};
  FakeLibrary e{.where = "E", .apps = {107410}};
  plan.libraries = {a, b, c, e};
  auto steam = build_fake_steam(d.path(), plan);
  EXPECT_EQ(steam_libraries(host_with_home(steam.home)),
            (std::vector<fs::path>{d / "B", d / "E", d / "A", d / "C", steam.root}));
}

TEST(SteamLibraries, RootInItsListStaysAtItsPlaceAndDuplicatesFallAway) {
  ScratchDir d;
  testing::FakeSteamSpec plan;
  plan.libraries = {FakeLibrary{.where = "", .apps = {1}}, FakeLibrary{.where = "X", .apps = {}}};
  auto steam = build_fake_steam(d.path(), plan);
  // A second root (Flatpak) lists the same library through a link, and a trailing slash.
  fs::path flat = steam.home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
  fs::create_directories(flat / "steamapps");
  fs::create_directory_symlink(d / "X", d / "X-link");
  put_file(flat / "steamapps/libraryfolders.vdf",
           "\"libraryfolders\" { \"0\" { \"path\" \"" + (d / "X-link").string() + "\" } \"1\" { \"path\" \"" +
               (d / "Y").string() + "/\" } }");
  fs::create_directories(d / "Y");
  EXPECT_EQ(steam_libraries(host_with_home(steam.home)),
            (std::vector<fs::path>{steam.root, d / "X", fs::path((d / "Y").string() + "/"), flat}));
}

TEST(SteamLibraries, UnreadableOrInvalidListLeavesTheRoot) {
  ScratchDir d;
  fs::path home = d / "home";
  fs::create_directories(home / ".local/share/Steam/steamapps");
  put_file(home / ".local/share/Steam/steamapps/libraryfolders.vdf",
           "\"l\" { \"0\" { \"path\" \"/elsewhere\xff\" } }");
  EXPECT_EQ(steam_libraries(host_with_home(home)), std::vector<fs::path>{home / ".local/share/Steam"});
}

TEST(DetectArma, FirstLibraryWithTheProgram) {
  ScratchDir d;
  testing::FakeSteamSpec plan;
  plan.libraries = {FakeLibrary{.where = "A", .apps = {1}, .arma = true},
                    FakeLibrary{.where = "B", .apps = {107410}, .arma = true}};
  auto steam = build_fake_steam(d.path(), plan);
  put_file(d / "B/steamapps/common/Arma 3/arma3_x64.exe", "");
  Host h = host_with_home(steam.home);
  // B lists Arma 3, so it comes first; A's copy is the later one.
  EXPECT_EQ(detect_arma_exe(h), d / "B/steamapps/common/Arma 3/arma3_x64.exe");
  fs::remove(d / "B/steamapps/common/Arma 3/arma3_x64.exe");
  fs::create_directories(d / "B/steamapps/common/Arma 3/arma3_x64.exe");  // a folder doesn't count
  EXPECT_EQ(detect_arma_exe(h), d / "A/steamapps/common/Arma 3/arma3_x64.exe");
}

TEST(Workshop, FoldersInLibraryOrderAndSearchDirs) {
  ScratchDir d;
  auto plan = standard_fake_steam();
  plan.libraries[0].workshop = true;
  auto steam = build_fake_steam(d.path(), plan);
  Host h = host_with_home(steam.home);
  fs::path games_ws = d / "games/SteamLibrary/steamapps/workshop/content/107410";
  fs::path root_ws = steam.root / "steamapps/workshop/content/107410";
  EXPECT_EQ(find_workshop_dirs(h), (std::vector<fs::path>{games_ws, root_ws}));

  fs::create_directory_symlink(games_ws, d / "ws-link");
  std::vector<fs::path> linked = {d / "mine", fs::path((d / "ws-link").string() + "/")};
  EXPECT_EQ(mod_search_dirs(h, linked), (std::vector<fs::path>{linked[0], linked[1], root_ws}));
  EXPECT_EQ(mod_search_dirs(host_with_home(std::nullopt), linked), linked);
}

TEST(FindModFolder, ModsFolderFirstThenCandidates) {
  ScratchDir d;
  fs::create_directories(d / "mods/@ace");
  fs::create_directories(d / "linked/@ace");
  fs::create_directories(d / "ws/463939");
  fs::create_directories(d / "ws/@cba");
  std::vector<fs::path> search = {d / "linked", d / "ws"};
  EXPECT_EQ(find_mod_folder(d / "mods", search, 1, "@ace"), d / "mods/@ace");
  EXPECT_EQ(find_mod_folder(std::nullopt, search, 1, "@ace"), d / "linked/@ace");
  EXPECT_EQ(find_mod_folder(d / "mods", search, 463939, "@rhs"), d / "ws/463939");
  EXPECT_EQ(find_mod_folder(d / "mods", search, 0, "@rhs"), std::nullopt);
  EXPECT_EQ(find_mod_folder(d / "mods", search, 2, "@cba"), d / "ws/@cba");
}

TEST(FindModFolder, UnsafeNamesAreNotFound) {
  ScratchDir d;
  fs::create_directories(d / "mods");
  fs::create_directories(d / "secret");
  fs::create_directories(d / "linked/a/b");
  for (std::string_view name : {"../secret", "/tmp", "", ".", "a//b", "a/", "c:d", "a\\b", "..", "a/./b"}) {
    EXPECT_EQ(find_mod_folder(d / "mods", {d / "linked"}, 0, name), std::nullopt) << name;
  }
  EXPECT_EQ(find_mod_folder(d / "mods", {d / "linked"}, 0, "a/b"), d / "linked/a/b");
  EXPECT_EQ(find_mod_folder(d / "mods", {d / "linked"}, 0, std::string("a\0b", 3)), std::nullopt);
}

TEST(FileChecks, FollowLinksAndToleratesErrors) {
  ScratchDir d;
  put_file(d / "file", "x");
  fs::create_directory_symlink(d.path(), d / "dirlink");
  fs::create_symlink(d / "file", d / "filelink");
  EXPECT_TRUE(arma::is_directory(d / "dirlink"));
  EXPECT_FALSE(arma::is_directory_no_follow(d / "dirlink"));
  EXPECT_TRUE(arma::is_regular_file(d / "filelink"));
  EXPECT_FALSE(arma::is_directory(d / "file/below"));
  EXPECT_FALSE(arma::is_directory(""));
  EXPECT_FALSE(arma::is_regular_file(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace orvex::arma
