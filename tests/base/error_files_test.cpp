#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "base/files.h"

namespace orvex {
namespace {

TEST(Error, ChainIsOutermostFirstAndKeepsItsKind) {
  Error e = Error::unauthorized().context("loading the servers");
  EXPECT_TRUE(e.is_unauthorized());
  EXPECT_EQ(e.text(), "loading the servers");
  EXPECT_EQ(e.full_text(), "loading the servers: your sign-in has expired or was revoked; sign in again");
  Error c = Error::cancelled().context("a").context("b");
  EXPECT_TRUE(c.is_cancelled());
  EXPECT_EQ(c.full_text(), "b: a: cancelled");
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("orvex-base-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

using AtomicReplace = TempDir;

TEST_F(AtomicReplace, CreatesParentsAndReplacesWhole) {
  auto target = dir / "a" / "b" / "settings.json";
  auto temp = temp_path_for(target, "json.tmp");
  EXPECT_EQ(temp.filename(), "settings.json.tmp");
  ASSERT_TRUE(atomic_replace(target, temp, "first longer text"));
  ASSERT_TRUE(atomic_replace(target, temp, "second"));
  EXPECT_EQ(*read_file(target), "second");
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(AtomicReplace, SecretFileIsPrivateEvenOverAStaleTemporaryFile) {
  fs::create_directories(dir);
  auto target = dir / "tokens.json";
  auto temp = dir / "tokens.json.tmp";
  { std::ofstream(temp) << "stale"; }
  ::chmod(temp.c_str(), 0644);
  fs::create_symlink(dir / "elsewhere", dir / "link.tmp");
  AtomicWriteOptions opts{.mode = 0600, .flush = true, .fresh_temp = true};
  ASSERT_TRUE(atomic_replace(target, temp, "{}", opts));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A planted link at the temporary name is replaced, not written through.
  ASSERT_TRUE(atomic_replace(target, dir / "link.tmp", "x", opts));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST_F(AtomicReplace, FailedRenameKeepsTheOldFile) {
  fs::create_directories(dir / "target-is-a-folder" / "child");
  auto r = atomic_replace(dir / "target-is-a-folder", dir / "t.tmp", "data");
  EXPECT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(dir / "target-is-a-folder" / "child"));
}

}  // namespace
}  // namespace orvex
