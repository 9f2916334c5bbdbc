#include "teamspeak/teamspeak_client.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace orvex::teamspeak {
namespace {

using testing::put_file;
using testing::ScratchDir;

TEST(CheckTeamSpeakExe, Messages) {
  ScratchDir d;
  put_file(d / "a/TS3CLIENT_WIN64.EXE", "");
  put_file(d / "b/ts3client_win32.exe", "");
  put_file(d / "c/ts3client_linux_amd64", "");
  put_file(d / "d/ts3client_runscript.sh", "");
  put_file(d / "e/TeamSpeak.exe", "");
  put_file(d / "f/ts3client.exe", "");
  fs::create_directories(d / "g/ts3client_win64.exe");
  fs::create_directories(d / "h");
  fs::create_symlink(d / "b/ts3client_win32.exe", d / "h/ts3client_win64.exe");
  fs::create_directories(d / "i");
  fs::create_symlink(d / "nowhere", d / "i/ts3client_win64.exe");
  auto p = [&](const char* rel) { return (d / rel).string(); };
  const std::string linux_tail =
      " is the Linux TeamSpeak 3, which can't load ACRE2's or TFAR's plugin; use the Windows TeamSpeak 3 installed in "
      "Arma's Proton prefix (Install TeamSpeak does it for you)";
  struct Case {
    std::string path;
    std::optional<std::string> error;
  } cases[] = {
      {p("a/TS3CLIENT_WIN64.EXE"), std::nullopt},
      {p("b/ts3client_win32.exe"), std::nullopt},
      {p("h/ts3client_win64.exe"), std::nullopt},
      {p("c/ts3client_linux_amd64"), p("c/ts3client_linux_amd64") + linux_tail},
      {p("d/ts3client_runscript.sh"), p("d/ts3client_runscript.sh") + linux_tail},
      {p("e/TeamSpeak.exe"), p("e/TeamSpeak.exe") +
                                 " is the newer TeamSpeak, which ACRE2 and TFAR don't support; choose TeamSpeak 3's "
                                 "ts3client_win64.exe instead"},
      {p("f/ts3client.exe"),
       p("f/ts3client.exe") + " isn't the TeamSpeak 3 client; choose ts3client_win64.exe in the TeamSpeak 3 Client folder"},
      {p("g/ts3client_win64.exe"), p("g/ts3client_win64.exe") + " doesn't exist"},
      {p("i/ts3client_win64.exe"), p("i/ts3client_win64.exe") + " doesn't exist"},
      {"", " doesn't exist"},
  };
  for (const Case& c : cases) {
    auto r = check_teamspeak_exe(c.path);
    if (!c.error) {
      EXPECT_TRUE(r) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().full_text(), *c.error);
    }
  }
}

TEST(DetectTeamSpeakExe, ProgramFilesFirstAnd64BitOnly) {
  ScratchDir d;
  proton::PrefixFolders folders{{d / "Program Files", d / "Local/Programs", d / "Local"}, std::nullopt};
  EXPECT_EQ(detect_teamspeak_exe({}), std::nullopt);
  put_file(d / "Program Files/TeamSpeak 3 Client/ts3client_win32.exe", "");
  EXPECT_EQ(detect_teamspeak_exe(folders), std::nullopt);
  put_file(d / "Local/TeamSpeak 3 Client/ts3client_win64.exe", "");
  EXPECT_EQ(detect_teamspeak_exe(folders), d / "Local/TeamSpeak 3 Client/ts3client_win64.exe");
  put_file(d / "Local/Programs/TeamSpeak 3 Client/ts3client_win64.exe", "");
  EXPECT_EQ(detect_teamspeak_exe(folders), d / "Local/Programs/TeamSpeak 3 Client/ts3client_win64.exe");
  put_file(d / "Program Files/TeamSpeak 3 Client/ts3client_win64.exe", "");
  EXPECT_EQ(detect_teamspeak_exe(folders), d / "Program Files/TeamSpeak 3 Client/ts3client_win64.exe");
}

TEST(TeamSpeakJoinLink, Forms) {
  struct Case {
    TeamSpeak server;
    std::string nickname;
    std::string link;
  } cases[] = {
      {{"voice", 9987, std::nullopt}, "  Scout 7 ", "ts3server://voice?port=9987&nickname=Scout%207"},
      {{"voice", 9987, ""}, "   ", "ts3server://voice?port=9987"},
      {{"voice", 1, "a&b c"}, "N", "ts3server://voice?port=1&nickname=N&password=a%26b%20c"},
      {{"v ö&", 2, std::nullopt}, "", "ts3server://v ö&?port=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(teamspeak_join_link(c.server, c.nickname), c.link);
}

}  // namespace
}  // namespace orvex::teamspeak
