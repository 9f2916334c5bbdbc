#include "base/appimage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace orvex {
namespace {

namespace fs = std::filesystem;

TEST(RunningAppImage, OnlyARegularFileWhoseMountHoldsThisProgram) {
  fs::path dir = fs::temp_directory_path() / ("orvex-appimage-" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder.AppImage");
  std::ofstream(dir / "Orvex.AppImage") << "image";
  const std::string image = (dir / "Orvex.AppImage").string();
  const std::string mount = "/tmp/.mount_Orvex1";
  const fs::path program = mount + "/usr/bin/orvex-launcher";
  struct Case {
    const char* name;
    std::optional<std::string> appimage, appdir;
    fs::path program;
    bool ours;
  } cases[] = {
      {"ours", image, mount, program, true},
      {"APPDIR with a trailing slash", image, mount + "/", program, true},
      {"unset", std::nullopt, std::nullopt, "/usr/bin/orvex-launcher", false},
      {"empty APPIMAGE", "", mount, program, false},
      {"empty APPDIR", image, "", program, false},
      {"relative APPIMAGE", "Orvex.AppImage", mount, program, false},
      {"APPIMAGE missing", (dir / "gone.AppImage").string(), mount, program, false},
      {"APPIMAGE a folder", (dir / "folder.AppImage").string(), mount, program, false},
      {"started by another AppImage", image, "/tmp/.mount_Other", "/usr/bin/orvex-launcher", false},
      {"a mount with a longer name", image, mount, "/tmp/.mount_Orvex12/usr/bin/orvex-launcher", false},
      {"the mount itself", image, mount, mount, false},
  };
  for (const auto& c : cases) {
    auto got = running_appimage(c.appimage ? c.appimage->c_str() : nullptr, c.appdir ? c.appdir->c_str() : nullptr,
                                c.program);
    EXPECT_EQ(got.has_value(), c.ours) << c.name;
    if (got && c.ours) {
      EXPECT_EQ(*got, image) << c.name;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvex
