#include "selfupdate/install_kind.h"

#include <gtest/gtest.h>

#include "base/appimage.h"
#include "temp_dir.h"

namespace orvex::selfupdate {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr std::string_view kKey = "some key";

class InstallKindTest : public ::testing::Test {
 protected:
  InstallKindTest() {
    probe.paths = {dir / "pkexec", dir / "pacman", dir / "bin" / "orvex-launcher"};
    write_file(dir / "pkexec", "");
    write_file(dir / "pacman", "");
  }
  TempDir dir;
  InstallProbe probe;
};

TEST_F(InstallKindTest, DecidesFromAppImageExecutableAndTools) {
  const std::string installed = probe.paths.installed.string();
  struct Case {
    std::string label;
    std::optional<std::string> appimage;
    std::string exe;
    bool with_pkexec;
    InstallKind kind;
    std::string own;  // empty: the running executable
  };
  const Case cases[] = {
      {"appimage", "/tmp/x/Orvex.AppImage", "/tmp/.mount/usr/bin/orvex", true, InstallKind::AppImage,
       "/tmp/x/Orvex.AppImage"},
      {"appimage over the installed program", "/tmp/x/Orvex.AppImage", installed, true, InstallKind::AppImage,
       "/tmp/x/Orvex.AppImage"},
      {"package", std::nullopt, installed, true, InstallKind::Package, installed},
      {"package upgraded underneath", std::nullopt, installed + " (deleted)", true, InstallKind::Package, installed},
      {"no pkexec", std::nullopt, installed, false, InstallKind::None, installed},
      {"elsewhere", std::nullopt, "/opt/orvex/orvex-launcher", true, InstallKind::None, "/opt/orvex/orvex-launcher"},
      {"other mark", std::nullopt, installed + " (gone)", true, InstallKind::None, installed + " (gone)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    if (c.with_pkexec) write_file(dir / "pkexec", "");
    else std::filesystem::remove(dir / "pkexec", ec);
    probe.appimage = c.appimage ? std::optional<fs::path>(*c.appimage) : std::nullopt;
    probe.executable = c.exe;
    EXPECT_EQ(install_kind(probe, kKey), c.kind);
    EXPECT_EQ(is_package_install(probe), c.kind == InstallKind::Package);
    auto own = own_launcher_path(probe);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->string(), c.own);
    // Without a release key nothing updates itself.
    EXPECT_EQ(install_kind(probe, " \t"), InstallKind::None);
  }
}

TEST_F(InstallKindTest, ToolsMustBeRegularFiles) {
  probe.executable = probe.paths.installed.string();
  std::filesystem::remove(dir / "pacman");
  std::filesystem::create_directory(dir / "pacman");
  EXPECT_FALSE(is_package_install(probe));
  std::filesystem::remove(dir / "pacman");
  std::filesystem::create_symlink(dir / "pkexec", dir / "pacman");
  EXPECT_TRUE(is_package_install(probe));
}

TEST_F(InstallKindTest, OwnFileUnknownIsAnError) {
  probe.executable = fail("No such file or directory");
  auto own = own_launcher_path(probe);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().full_text(), "finding the launcher's own file: No such file or directory");
}

TEST_F(InstallKindTest, CacheFolderFollowsXdg) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> cache;
  };
  const Case cases[] = {
      {"/x/cache", "/home/p", "/x/cache"},
      {"relative/cache", "/home/p", "/home/p/.cache"},
      {"", "/home/p", "/home/p/.cache"},
      {std::nullopt, "/home/p", "/home/p/.cache"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    probe.xdg_cache_home = c.xdg;
    probe.home = c.home;
    auto cache = cache_folder(probe);
    EXPECT_EQ(cache ? std::optional<std::string>(cache->string()) : std::nullopt, c.cache);
  }
  probe.xdg_cache_home = "/x/cache";
  EXPECT_EQ(package_download_path(probe)->string(), "/x/cache/orvex-launcher/orvex-launcher.pkg.tar.zst");
}

TEST_F(InstallKindTest, UpdateAndOldNamesReplaceBadUtf8) {
  EXPECT_EQ(update_file_for("/a/Orvex.AppImage").string(), "/a/Orvex.AppImage.update");
  EXPECT_EQ(old_file_for("/a/b\xff").string(), "/a/b\xef\xbf\xbd.old");
}

TEST(AppImageFile, OnlyThisCopysImage) {
  TempDir dir;
  write_file(dir / "Orvex.AppImage", "\x7f" "ELF");
  const std::string image = (dir / "Orvex.AppImage").string();
  const std::string folder = dir.path().string();
  struct Case {
    std::string label;
    std::optional<std::string> appimage;
    std::optional<std::string> appdir;
    std::string exe;
    bool is_image;
  };
  const Case cases[] = {
      {"ours", image, "/tmp/.mount_Orvex", "/tmp/.mount_Orvex/usr/bin/orvex-launcher", true},
      {"empty", "", "/tmp/.mount_Orvex", "/tmp/.mount_Orvex/usr/bin/orvex-launcher", false},
      {"unset", std::nullopt, "/tmp/.mount_Orvex", "/tmp/.mount_Orvex/usr/bin/orvex-launcher", false},
      {"inherited from another image", image, "/tmp/.mount_Other", "/usr/bin/orvex-launcher", false},
      {"sibling mount", image, "/tmp/.mount_O", "/tmp/.mount_Orvex/usr/bin/orvex-launcher", false},
      {"no APPDIR", image, std::nullopt, "/tmp/.mount_Orvex/usr/bin/orvex-launcher", false},
      {"relative", "Orvex.AppImage", "/tmp/.mount_Orvex", "/tmp/.mount_Orvex/usr/bin/orvex-launcher", false},
      {"a folder", folder, "/tmp/.mount_Orvex", "/tmp/.mount_Orvex/usr/bin/orvex-launcher", false},
      {"missing", image + ".gone", "/tmp/.mount_Orvex", "/tmp/.mount_Orvex/usr/bin/orvex-launcher", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto found = running_appimage(c.appimage ? c.appimage->c_str() : nullptr,
                                  c.appdir ? c.appdir->c_str() : nullptr, c.exe);
    EXPECT_EQ(found.has_value(), c.is_image);
    if (found) {
      EXPECT_EQ(found->string(), image);
    }
  }
}

}  // namespace
}  // namespace orvex::selfupdate
