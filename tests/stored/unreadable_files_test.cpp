// settings.json and tokens.json that don't read are kept aside before a new file takes their
// place: each time it happens, privately, and only the newest few copies stay.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/fake_secret_store.h"
#include "auth/sign_in_store.h"
#include "base/files.h"
#include "settings/settings_file.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The copies of `file` kept aside in its folder, oldest first.
std::vector<fs::path> kept_copies(const fs::path& file) {
  std::string name = file.filename().string();
  const std::regex copy(std::regex_replace(name, std::regex("\\."), "\\.") + R"(\.bad-\d{8}T\d{6}\.\d{9}Z)");
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (std::regex_match(e.path().filename().string(), copy)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> contents(const std::vector<fs::path>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(read_file(f).value_or("<unreadable>"));
  return out;
}

TEST(UnreadableStoredFiles, EachIsKeptAsideWithTheFilesModeAndTheNewestFewStay) {
  testing::ScratchDir dir;
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  secrets->set_working(false);
  SignInStore sign_ins(secrets);
  sign_ins.set_file(dir / "tokens.json");
  struct Case {
    const char* file;
    // Writes the file anew over what is there.
    std::function<Status()> save;
  };
  const Case cases[] = {
      {"settings.json", [&] { return save_settings(default_settings(), dir / "settings.json"); }},
      {"tokens.json",
       [&] {
         ::testing::internal::CaptureStderr();  // the line about the missing keyring
         auto saved = sign_ins.save("https://a.example", "t");
         (void)::testing::internal::GetCapturedStderr();
         return saved;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = dir / c.file;
    // Names beside the copies that aren't copies of the launcher's.
    const std::vector<fs::path> others = {path.string() + ".bad", path.string() + ".bad-notes",
                                          path.string() + ".bad-20260131T235959.123456789Z.txt"};
    for (const auto& o : others) testing::put_file(o, "mine");
    std::vector<std::string> broken;
    for (size_t i = 0; i < kKeptUnreadableCopies + 2; ++i) {
      broken.push_back("{ broken " + std::to_string(i));
      testing::put_file(path, broken.back());
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      ASSERT_TRUE(c.save());
      auto copies = kept_copies(path);
      const size_t kept = std::min(broken.size(), kKeptUnreadableCopies);
      EXPECT_EQ(contents(copies), std::vector<std::string>(broken.end() - kept, broken.end())) << "after " << i + 1;
      for (const auto& copy : copies) EXPECT_EQ(mode_of(copy), 0600u) << copy;
      EXPECT_EQ(mode_of(path), 0600u);
    }
    for (const auto& o : others) EXPECT_EQ(read_file(o).value_or(""), "mine") << o;
  }
}

TEST(UnreadableStoredFiles, ACopysNameSaysWhenItWasKeptAndSortsByIt) {
  using namespace std::chrono;
  const auto at = sys_days{2026y / 1 / 31} + 23h + 59min + 59s + nanoseconds(123456789);
  EXPECT_EQ(kept_aside_name("settings.json", at), "settings.json.bad-20260131T235959.123456789Z");
  EXPECT_EQ(kept_aside_name("tokens.json", sys_days{1970y / 1 / 1} + nanoseconds(5)),
            "tokens.json.bad-19700101T000000.000000005Z");
  EXPECT_LT(kept_aside_name("a", at), kept_aside_name("a", at + nanoseconds(1)));
  EXPECT_LT(kept_aside_name("a", at + nanoseconds(999999999)), kept_aside_name("a", at + seconds(1)));
}

}  // namespace
}  // namespace orvex
