#include "selfupdate/release_check.h"
#include "selfupdate/semver.h"

#include <gtest/gtest.h>

#include "support/fake_panel.h"
#include "temp_dir.h"

namespace orvex::selfupdate {
namespace {

constexpr std::string_view kAddr = "https://c.example";

LauncherFile file(std::string name, std::string version, std::string url = "/r/f", bool signed_file = true) {
  LauncherFile f;
  f.kind = "linux";
  f.name = std::move(name);
  f.url = std::move(url);
  f.version = std::move(version);
  if (signed_file) f.signature = "sig";
  return f;
}

Info info_with(std::vector<LauncherFile> files, std::string page = "/download") {
  Info info;
  info.launcher = LauncherBuild{"ignored", std::move(page), std::move(files)};
  return info;
}

TEST(ReleaseFileNames, SuitLinuxByEnding) {
  for (auto name : {"orvex-launcher.AppImage", "x.APPIMAGE", ".appimage", "a.pkg.tar.zst", "A.PKG.TAR.ZST"})
    EXPECT_TRUE(release_file_matches_os(name)) << name;
  for (auto name : {"orvex.exe", "orvex.zip", "orvex.AppImage.zsync", "appimage", "orvex.tar.zst", ""})
    EXPECT_FALSE(release_file_matches_os(name)) << name;
}

TEST(PickUpdate, ChoosesTheNewestLinuxVersion) {
  const std::string img(kAppImageName);
  struct Case {
    std::string label;
    std::vector<LauncherFile> files;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"no files", {}, std::nullopt},
      {"no linux file", {file("o.exe", "2.0.0"), file("o.zip", "2.0.0"), file("o.AppImage.zsync", "2.0.0")},
       std::nullopt},
      {"same version", {file(img, "1.0.0")}, std::nullopt},
      {"beta offered", {file(img, "1.0.1-beta.1")}, "1.0.1-beta.1"},
      {"rc of own", {file(img, "1.0.0-rc.1")}, std::nullopt},
      {"build metadata", {file(img, "1.0.0+2")}, "1.0.0+2"},
      {"v kept", {file(img, "v1.2.0")}, "v1.2.0"},
      {"vv kept", {file(img, "vv1.2.0")}, "vv1.2.0"},
      {"blanks kept", {file(img, " 1.2.0 ")}, " 1.2.0 "},
      {"capital V", {file(img, "V1.2.0")}, std::nullopt},
      {"newest first", {file(img, "1.2.0"), file("o.pkg.tar.zst", "1.1.0")}, "1.2.0"},
      {"newest last", {file(img, "1.1.0"), file("o.pkg.tar.zst", "1.2.0")}, "1.2.0"},
      {"unreadable last wins", {file(img, "1.2.0"), file("o.pkg.tar.zst", "junk")}, std::nullopt},
      {"unreadable first loses", {file(img, "junk"), file("o.pkg.tar.zst", "1.2.0")}, "1.2.0"},
      {"equal: later text", {file(img, "1.2.0"), file("o.pkg.tar.zst", "v1.2.0")}, "v1.2.0"},
      {"windows ignored", {file(img, "1.1.0"), file("o.exe", "9.0.0")}, "1.1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto picked = pick_update(kAddr, info_with(c.files), kOwnVersion, false);
    EXPECT_EQ(picked ? std::optional<std::string>(picked->version) : std::nullopt, c.version);
  }
  Info none;
  EXPECT_FALSE(pick_update(kAddr, none, kOwnVersion, false));
}

TEST(PickUpdate, DownloadPageAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"/get", "https://c.example/get"},
      {"", "https://c.example/download"},
      {"get", "https://c.example/download"},
      {"https://elsewhere.example/get", "https://c.example/download"},
  };
  for (const auto& [page, url] : cases) {
    auto picked = pick_update("https://c.example//", info_with({file("o.AppImage", "2.0.0")}, page), kOwnVersion, false);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->url, url);
  }
}

TEST(PickUpdate, AutoNeedsTheFirstSignedFileOfTheExpectedName) {
  const std::string img(kAppImageName), pkg(kPackageName);
  struct Case {
    std::string label;
    std::vector<LauncherFile> files;
    bool package;
    bool auto_install;
  };
  const std::vector<Case> cases = {
      {"appimage", {file(img, "2.0.0")}, false, true},
      {"capitals", {file("ORVEX-LAUNCHER.APPIMAGE", "2.0.0")}, false, true},
      {"empty signature counts", {[&] { auto f = file(img, "2.0.0"); f.signature = ""; return f; }()}, false, true},
      {"unsigned", {file(img, "2.0.0", "/r", false)}, false, false},
      {"absolute url", {file(img, "2.0.0", "https://x/r")}, false, false},
      {"empty url", {file(img, "2.0.0", "")}, false, false},
      {"unsigned skipped", {file(img, "2.0.0", "/r", false), file(img, "2.0.0")}, false, true},
      {"absolute skipped", {file(img, "2.0.0", "https://x/r"), file(img, "2.0.0")}, false, true},
      {"first decides", {file(img, "1.5.0"), file("o.pkg.tar.zst", "2.0.0"), file(img, "2.0.0")}, false, false},
      {"text must match", {file(img, "1.2.0"), file("o.pkg.tar.zst", "v1.2.0")}, false, false},
      {"package wanted", {file(img, "2.0.0")}, true, false},
      {"package", {file(img, "2.0.0"), file(pkg, "2.0.0")}, true, true},
      {"longer name", {file("orvex-launcher.AppImage.exe", "2.0.0"), file("o.pkg.tar.zst", "2.0.0")}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto picked = pick_update(kAddr, info_with(c.files), kOwnVersion, c.package);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->auto_install, c.auto_install);
  }
}

TEST(UpdateInfoJson, KeepsItsKeyOrder) {
  EXPECT_EQ(update_info_json(std::nullopt), "null");
  EXPECT_EQ(update_info_json(UpdateInfo{"v1.2.0", "https://c/download", true}),
            R"({"version":"v1.2.0","url":"https://c/download","auto":true})");
}

class CheckUpdate : public ::testing::Test {
 protected:
  CheckUpdate() {
    http = *net::HttpClient::create();
    probe.paths = {dir / "pkexec", dir / "pacman", dir / "orvex-launcher"};
    probe.executable = "/opt/orvex/orvex-launcher";
  }
  void serve(nlohmann::json launcher) {
    panel.set_info({{"name", "Test"}, {"enabled", true}, {"api_version", 1}, {"launcher", std::move(launcher)}});
  }
  nlohmann::json release(std::string version) {
    return {{"version", version},
            {"files", {{{"kind", "appimage"}, {"name", kAppImageName}, {"url", "/r/a"}, {"version", version},
                        {"signature", "sig"}}}}};
  }
  testing::FakePanel panel;
  testing::TempDir dir;
  std::shared_ptr<net::HttpClient> http;
  InstallProbe probe;
};

TEST_F(CheckUpdate, AutoOnlyWhereThisCopyCanInstall) {
  serve(release("1.3.0"));
  auto r = check_update(http, panel.base() + "/", probe, "key");
  ASSERT_TRUE(r) << r.error().full_text();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "1.3.0");
  EXPECT_EQ((*r)->url, panel.base() + "/download");
  EXPECT_FALSE((*r)->auto_install);  // neither an AppImage nor the package

  probe.appimage = dir / "Orvex.AppImage";
  r = check_update(http, panel.base(), probe, "key");
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->auto_install);
  r = check_update(http, panel.base(), probe, "  ");
  ASSERT_TRUE(r && *r);
  EXPECT_FALSE((*r)->auto_install);

  for (const auto& req : panel.requests()) EXPECT_FALSE(req.header("Authorization")) << req.target;
  EXPECT_EQ(panel.requests_to("/info").size(), 3u);
}

TEST_F(CheckUpdate, NothingNewerIsNull) {
  serve(release("1.0.0"));
  auto r = check_update(http, panel.base(), probe, "key");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  serve(nullptr);
  r = check_update(http, panel.base(), probe, "key");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST_F(CheckUpdate, PanelFailuresAreErrors) {
  struct Case {
    int status;
    std::string body;
    std::string error;
    bool unauthorized;
  };
  const Case cases[] = {
      {404, R"({"error":"nope"})", "the community info isn't available (the launcher may be turned off on this server)",
       false},
      {500, R"({"error":"boom"})", "loading the community info failed: HTTP 500 boom", false},
      {401, "{}", std::string(kUnauthorizedText), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    panel.set_json("GET", "/info", nlohmann::json::parse(c.body), c.status);
    auto r = check_update(http, panel.base(), probe, "key");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), c.error);
    EXPECT_EQ(r.error().is_unauthorized(), c.unauthorized);
  }
  auto unreachable = check_update(http, "http://127.0.0.1:1", probe, "key");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().full_text().starts_with("couldn't reach http://127.0.0.1:1")) << unreachable.error().full_text();
}

}  // namespace
}  // namespace orvex::selfupdate
