#include "app/game_commands.h"

#include <gtest/gtest.h>

#include "support.h"
#include "support/fake_steam.h"

namespace orvex {
namespace {

using testing::Answer;
using testing::CoreFixture;
using testing::TempDir;

TEST(GameCommands, SetProtonDir) {
  TempDir d;
  testing::write_text(d / "x", "");
  std::filesystem::create_directories(d / "P");
  testing::write_text(d / "P/proton", "#!/bin/sh\n");
  std::filesystem::create_directories(d / "Empty");
  const std::string p = (d / "P").string(), empty = (d / "Empty").string();
  struct Case {
    std::string args;
    std::string error;  // empty: accepted
    std::optional<std::string> stored;
  } cases[] = {
      {R"({"path":"  )" + p + R"(  "})", "", p},
      {R"({"path":")" + p + R"(/proton"})", "", p},
      {R"({"path":"   "})", "", std::nullopt},
      {R"({"path":null})", "", std::nullopt},
      {R"({})", "", std::nullopt},
      {R"({"path":" )" + empty + R"( "})", empty + " isn't a Proton folder (it has no `proton` script)", "/old"},
  };
  for (const auto& c : cases) {
    Settings start;
    start.proton_dir = "/old";
    CoreFixture f(start);
    auto a = f.call("set_proton_dir", c.args);
    if (c.error.empty()) {
      ASSERT_EQ(a.kind, Answer::Kind::ok) << c.args << " " << a.text;
      EXPECT_EQ(f.file_settings().proton_dir,
                c.stored ? std::optional<std::filesystem::path>(*c.stored) : std::nullopt)
          << c.args;
    } else {
      EXPECT_EQ(a.kind, Answer::Kind::error) << a.text;
      EXPECT_EQ(a.text, command_error_value({CommandErrorKind::error, c.error}));
      EXPECT_EQ(f.state->settings.snapshot().proton_dir, std::optional<std::filesystem::path>("/old"));
      EXPECT_FALSE(std::filesystem::exists(f.config / "settings.json"));
    }
  }
}

TEST(GameCommands, ProfilesAndProtonStatusFollowTheSettings) {
  TempDir d;
  auto steam = testing::build_fake_steam(d.path(), testing::standard_fake_steam());
  CoreFixture f;
  EXPECT_EQ(f.call("list_profiles").text, "[]");
  auto none = f.call("proton_status");
  ASSERT_EQ(none.kind, Answer::Kind::ok) << none.text;
  EXPECT_NE(none.text.find(R"("error":"set where Arma 3 is installed first")"), std::string::npos) << none.text;

  ASSERT_TRUE(f.state->settings.change([&](Settings& s) { s.arma_exe = steam.arma_exe; }));
  auto profiles = f.call("list_profiles");
  ASSERT_EQ(profiles.kind, Answer::Kind::ok);
  const std::string docs = (*steam.prefix_user / "Documents").string();
  EXPECT_EQ(profiles.text, R"([{"name":"steamuser","path":")" + docs + R"(/Arma 3","default":true},)" +
                               R"({"name":"alpha","path":")" + docs + R"(/Arma 3 - Other Profiles/alpha","default":false},)" +
                               R"({"name":"Bravo","path":")" + docs + R"(/Arma 3 - Other Profiles/Bravo","default":false},)" +
                               R"({"name":"Charlie Two","path":")" + docs +
                               R"(/Arma 3 - Other Profiles/Charlie%20Two","default":false}])");
  auto status = f.call("proton_status");
  ASSERT_EQ(status.kind, Answer::Kind::ok);
  EXPECT_NE(status.text.find(R"("prefix_ready":true)"), std::string::npos) << status.text;
  EXPECT_NE(status.text.find(R"("version":"9.0-4")"), std::string::npos) << status.text;
}

TEST(GameCommands, DetectArmaAndWorkshopReplyJson) {
  CoreFixture f;
  auto arma = f.call("detect_arma");
  ASSERT_EQ(arma.kind, Answer::Kind::ok) << arma.text;
  EXPECT_TRUE(arma.text == "null" || arma.text.starts_with("\"")) << arma.text;
  auto ws = f.call("workshop_dirs");
  ASSERT_EQ(ws.kind, Answer::Kind::ok) << ws.text;
  EXPECT_TRUE(ws.text.starts_with("[")) << ws.text;
}

}  // namespace
}  // namespace orvex
