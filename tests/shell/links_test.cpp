#include "shell/links.h"

#include <gtest/gtest.h>

namespace orvex::shell {
namespace {

TEST(Links, UrlSchemes) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"orvex://join?server=12", "orvex"},
      {"ORVEX://join", "orvex"},
      {"web+orvex:x", "web+orvex"},
      {"https://example.com/a", "https"},
      {"orvex:", "orvex"},
      {"/usr/bin/orvex-launcher", std::nullopt},
      {"--automation", std::nullopt},
      {"1orvex://join", std::nullopt},
      {"://join", std::nullopt},
      {"orvex://join?server=1 2", std::nullopt},
      {" orvex://join", std::nullopt},
      {"orvex://join\n", std::nullopt},
      {"orvex://j\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, scheme] : cases) EXPECT_EQ(url_scheme(text), scheme) << text;
  EXPECT_EQ(normalise_url("ORVEX://Join?Server=1"), "orvex://Join?Server=1");
}

TEST(Links, ALinkIsHandedOnlyAsTheSingleArgument) {
  const std::vector<std::string> schemes = configured_schemes();
  ASSERT_EQ(schemes, std::vector<std::string>{"orvex"});
  using Args = std::vector<std::string>;
  const std::pair<Args, std::optional<std::string>> cases[] = {
      {{"/bin/l", "orvex://join?server=12"}, "orvex://join?server=12"},
      {{"/bin/l", "Orvex://join?server=12"}, "orvex://join?server=12"},
      {{"/bin/l"}, std::nullopt},
      {{"/bin/l", "https://example.com"}, std::nullopt},
      {{"/bin/l", "orvex://join?server=1", "orvex://join?server=2"}, std::nullopt},
      {{"/bin/l", "--automation", "orvex://join?server=1"}, std::nullopt},
      {{"orvex://join?server=1"}, std::nullopt},
  };
  for (const auto& [args, link] : cases) EXPECT_EQ(handed_link(args, schemes), link) << args.back();
}

TEST(Links, PerUserFolders) {
  EXPECT_EQ(*config_home("/xdg/conf", "/home/p"), "/xdg/conf");
  EXPECT_EQ(*config_home(nullptr, "/home/p"), "/home/p/.config");
  EXPECT_EQ(*config_home("", "/home/p"), "/home/p/.config");
  EXPECT_EQ(*config_home("relative/conf", "/home/p"), "/home/p/.config");
  EXPECT_EQ(*data_home(nullptr, "/home/p"), "/home/p/.local/share");
  EXPECT_EQ(*data_home("/xdg/data", "/home/p"), "/xdg/data");
  EXPECT_FALSE(config_home(nullptr, nullptr));
  EXPECT_FALSE(config_home("", "relative-home"));
}

TEST(Links, ExecArgumentsAreQuotedAndEscaped) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/usr/bin/orvex-launcher", R"("/usr/bin/orvex-launcher")"},
      {"/opt/My Games/launcher", R"("/opt/My Games/launcher")"},
      {"/opt/a\"b", R"("/opt/a\\"b")"},
      {"/opt/$HOME`x`", R"("/opt/\\$HOME\\`x\\`")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
      {"/opt/100%", R"("/opt/100%%")"},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(*desktop_exec_argument(path), exec) << path;
  EXPECT_FALSE(desktop_exec_argument("/opt/a\nb"));
  EXPECT_FALSE(desktop_exec_argument("/opt/\xff"));
  EXPECT_FALSE(desktop_exec_argument(""));
}

TEST(Links, DesktopEntryNamesTheSchemes) {
  auto entry = desktop_entry("/usr/bin/orvex-launcher", configured_schemes());
  ASSERT_TRUE(entry);
  EXPECT_EQ(
      *entry,
      "[Desktop Entry]\nType=Application\nName=Orvex Launcher\n"
      "Exec=\"/usr/bin/orvex-launcher\" %u\nTerminal=false\nMimeType=x-scheme-handler/orvex;\n");
}

}  // namespace
}  // namespace orvex::shell
