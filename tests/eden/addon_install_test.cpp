#include "eden/addon_install.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/files.h"
#include "eden/addon_texts.h"
#include "eden/pbo.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

class EdenAddonInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvex-eden-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    config_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(config_, ec);
  }

  fs::path pbo() const { return config_ / "@orvex_eden" / "addons" / "orvex_eden.pbo"; }
  fs::path module() const { return config_ / "@orvex_eden" / "orvex_eden_x64.dll"; }

  // Marks a file as old, so a rewrite shows in its modification time.
  static void age(const fs::path& p) { fs::last_write_time(p, fs::file_time_type(std::chrono::hours(24 * 365 * 30))); }
  static bool untouched(const fs::path& p) {
    return fs::last_write_time(p) == fs::file_time_type(std::chrono::hours(24 * 365 * 30));
  }

  static std::string slurp(const fs::path& p) { return read_file(p).value_or("<unreadable>"); }

  fs::path config_;
  const std::string module_bytes_ = std::string("MZ\x90\0module", 10);
};

TEST_F(EdenAddonInstallTest, AFreshConfigFolderGetsTheAddonFolderAndBothFiles) {
  auto addon = install_eden_addon(config_, module_bytes_);
  ASSERT_TRUE(addon.has_value()) << addon.error().full_text();
  EXPECT_EQ(*addon, config_ / "@orvex_eden");
  EXPECT_EQ(slurp(pbo()), build_pbo("orvex\\eden", eden_addon_files()));
  EXPECT_EQ(slurp(module()), module_bytes_);
}

TEST_F(EdenAddonInstallTest, ASecondInstallWritesNothingAndGivesTheSameBytes) {
  ASSERT_TRUE(install_eden_addon(config_, module_bytes_).has_value());
  std::string first = slurp(pbo());
  age(pbo());
  age(module());
  ASSERT_TRUE(install_eden_addon(config_, module_bytes_).has_value());
  EXPECT_TRUE(untouched(pbo()));
  EXPECT_TRUE(untouched(module()));
  EXPECT_EQ(slurp(pbo()), first);
}

TEST_F(EdenAddonInstallTest, OnlyTheFileThatDiffersIsRewritten) {
  ASSERT_TRUE(install_eden_addon(config_, module_bytes_).has_value());
  const std::string good = slurp(pbo());
  std::string one_byte = good;
  one_byte[50] ^= 1;
  for (const std::string& damaged : {one_byte, good.substr(0, good.size() - 1)}) {
    std::ofstream(pbo(), std::ios::binary | std::ios::trunc) << damaged;
    age(module());
    ASSERT_TRUE(install_eden_addon(config_, module_bytes_).has_value());
    EXPECT_EQ(slurp(pbo()), good);
    EXPECT_TRUE(untouched(module()));
  }
  fs::remove(module());
  ASSERT_TRUE(install_eden_addon(config_, "new module").has_value());
  EXPECT_EQ(slurp(module()), "new module");
}

TEST_F(EdenAddonInstallTest, AConfigFolderThatIsAFileFailsWithTheSystemTextAlone) {
  std::ofstream(config_ / "file") << "x";
  auto addon = install_eden_addon(config_ / "file", module_bytes_);
  ASSERT_FALSE(addon.has_value());
  EXPECT_EQ(addon.error().chain().size(), 1u) << addon.error().full_text();
}

TEST_F(EdenAddonInstallTest, AModuleThatCannotBeWrittenLeavesThePboAndNamesItsPath) {
  fs::create_directories(module());  // a folder where the file belongs
  auto addon = install_eden_addon(config_, module_bytes_);
  ASSERT_FALSE(addon.has_value());
  EXPECT_EQ(addon.error().text(), "writing " + module().string());
  EXPECT_GE(addon.error().chain().size(), 2u);
  EXPECT_EQ(slurp(pbo()), build_pbo("orvex\\eden", eden_addon_files()));
}

TEST_F(EdenAddonInstallTest, WritingCreatesAMissingFileAndEmptiesAChangedOne) {
  fs::path target = config_ / "target";
  ASSERT_TRUE(write_file_if_changed(target, "fresh").has_value());
  EXPECT_EQ(slurp(target), "fresh");
  ASSERT_TRUE(write_file_if_changed(target, "").has_value());
  EXPECT_EQ(slurp(target), "");
}

TEST_F(EdenAddonInstallTest, LinksAtTheFilesNamesAreReplacedNotWrittenThrough) {
  fs::create_directories(pbo().parent_path());
  std::ofstream(config_ / "outside.txt") << "keep";
  fs::create_symlink(config_ / "outside.txt", pbo());
  // A link to a file that already holds the module's bytes is no module file either.
  std::ofstream(config_ / "same.dll", std::ios::binary) << module_bytes_;
  fs::create_symlink(config_ / "same.dll", module());
  ASSERT_TRUE(install_eden_addon(config_, module_bytes_).has_value());
  EXPECT_EQ(slurp(config_ / "outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(pbo()));
  EXPECT_EQ(slurp(pbo()), build_pbo("orvex\\eden", eden_addon_files()));
  EXPECT_FALSE(fs::is_symlink(module()));
  EXPECT_EQ(slurp(module()), module_bytes_);
}

}  // namespace
}  // namespace orvex
