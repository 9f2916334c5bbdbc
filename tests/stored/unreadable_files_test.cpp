// settings.json and tokens.json that don't read are kept aside before a new file takes their
// place: each time it happens, privately, and only the newest few copies stay, the one just kept
// always among them whatever the clock said when the others were kept.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/fake_secret_store.h"
#include "auth/sign_in_store.h"
#include "base/files.h"
#include "settings/settings_file.h"
#include "support/call_refusal.h"
#include "support/child_said.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A copy of `file` kept aside: its number (0 for a copy of the earlier form) and its name.
struct Copy {
  uint64_t number;
  std::string name;
  auto operator<=>(const Copy&) const = default;
};

// The copies of `file` kept aside in its folder, oldest first.
std::vector<Copy> kept_copies(const fs::path& file) {
  const std::string name = std::regex_replace(file.filename().string(), std::regex("\\."), "\\.");
  const std::regex copy(name + R"(\.bad-(?:([1-9]\d{0,18})-)?\d{8}T\d{6}\.\d{9}Z)");
  std::vector<Copy> out;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    std::smatch m;
    const std::string n = e.path().filename().string();
    if (std::regex_match(n, m, copy)) out.push_back({m[1].matched ? std::stoull(m[1].str()) : 0, n});
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> contents(const fs::path& folder, const std::vector<Copy>& copies) {
  std::vector<std::string> out;
  for (const auto& c : copies) out.push_back(read_file(folder / c.name).value_or("<unreadable>"));
  return out;
}

// The two stored files that are kept aside, each with its own writer.
struct StoredFile {
  const char* file;
  // Writes the file anew over what is there.
  std::function<Status(const fs::path& folder)> save;
};

Status save_tokens(const fs::path& folder) {
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  secrets->set_working(false);
  SignInStore sign_ins(secrets);
  sign_ins.set_file(folder / "tokens.json");
  ::testing::internal::CaptureStderr();  // the line about the missing keyring
  auto saved = sign_ins.save("https://a.example", "t");
  (void)::testing::internal::GetCapturedStderr();
  return saved;
}

const StoredFile kStoredFiles[] = {
    {"settings.json", [](const fs::path& folder) { return save_settings(default_settings(), folder / "settings.json"); }},
    {"tokens.json", save_tokens},
};

TEST(UnreadableStoredFiles, EachIsKeptAsideWithTheFilesModeAndTheNewestFewStay) {
  testing::ScratchDir dir;
  for (const StoredFile& f : kStoredFiles) {
    SCOPED_TRACE(f.file);
    const fs::path path = dir / f.file;
    // Names beside the copies that aren't copies of the launcher's.
    const std::vector<fs::path> others = {path.string() + ".bad", path.string() + ".bad-notes",
                                          path.string() + ".bad-20260131T235959.123456789Z.txt",
                                          path.string() + ".bad-3-20260131T235959.123456789Z.txt"};
    for (const auto& o : others) testing::put_file(o, "mine");
    std::vector<std::string> broken;
    for (size_t i = 0; i < kKeptUnreadableCopies + 2; ++i) {
      broken.push_back("{ broken " + std::to_string(i));
      testing::put_file(path, broken.back());
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      ASSERT_TRUE(f.save(dir.path()));
      auto copies = kept_copies(path);
      const size_t kept = std::min(broken.size(), kKeptUnreadableCopies);
      EXPECT_EQ(contents(dir.path(), copies), std::vector<std::string>(broken.end() - kept, broken.end()))
          << "after " << i + 1;
      ASSERT_FALSE(copies.empty());
      EXPECT_EQ(copies.back().number, i + 1) << "each copy takes the next number";
      for (const auto& copy : copies) EXPECT_EQ(mode_of(dir / copy.name), 0600u) << copy.name;
      EXPECT_EQ(mode_of(path), 0600u);
    }
    for (const auto& o : others) EXPECT_EQ(read_file(o).value_or(""), "mine") << o;
  }
}

TEST(UnreadableStoredFiles, ACopysNameCarriesItsNumberAndWhenItWasKept) {
  using namespace std::chrono;
  const auto at = sys_days{2026y / 1 / 31} + 23h + 59min + 59s + nanoseconds(123456789);
  EXPECT_EQ(kept_aside_name("settings.json", 7, at), "settings.json.bad-7-20260131T235959.123456789Z");
  EXPECT_EQ(kept_aside_name("tokens.json", kKeptCopyNumberLimit, sys_days{1970y / 1 / 1} + nanoseconds(5)),
            "tokens.json.bad-9999999999999999999-19700101T000000.000000005Z");
}

// Whatever copies lie in the folder (kept while the clock was ahead or behind, by earlier
// versions, many of them), the copy just made stays and the oldest by number go.
TEST(UnreadableStoredFiles, TheCopyJustKeptStaysWhateverTheClockSaidBefore) {
  const std::string future = "20991231T235959.999999999Z", past = "19990101T000000.000000000Z";
  struct Case {
    const char* what;
    std::vector<std::string> planted;  // after "<file>.bad-"
    std::vector<std::string> staying;  // of those planted
    uint64_t number;                   // the new copy's
  };
  std::vector<std::string> many, many_staying;
  for (int i = 1; i <= 60; ++i) many.push_back(std::to_string(i) + "-" + (i % 2 ? future : past));
  for (int i = 0; i < 12; ++i) many.push_back(fmt::format("20{:02}0101T000000.000000000Z", 50 + i));
  const Case cases[] = {
      {"the earlier form, dated ahead", {future, "20981231T235959.999999999Z", "20971231T235959.999999999Z"},
       {future, "20981231T235959.999999999Z"}, 1},
      {"the earlier form, dated behind", {past, "19980101T000000.000000000Z", "19970101T000000.000000000Z"},
       {past, "19980101T000000.000000000Z"}, 1},
      {"numbered copies kept while the clock was ahead", {"1-" + future, "2-" + future, "3-" + future},
       {"2-" + future, "3-" + future}, 4},
      {"numbers against the times in the names", {"1-" + future, "2-" + past, "3-19000101T000000.000000000Z"},
       {"2-" + past, "3-19000101T000000.000000000Z"}, 4},
      {"numbered copies follow the earlier form", {"7-" + past, future, "20981231T235959.999999999Z"},
       {"7-" + past, future}, 8},
      {"gaps in the numbers", {"2-" + past, "40-" + past, "9-" + future}, {"40-" + past, "9-" + future}, 41},
      {"many", many, {"59-" + future, "60-" + past}, 61},
      {"names that only look like copies",
       {"01-" + future, "-" + future, "12345678901234567890-" + future, "5-" + future + "x", "5x-" + future},
       {"01-" + future, "-" + future, "12345678901234567890-" + future, "5-" + future + "x", "5x-" + future}, 1},
      {"the number before the last", {std::to_string(kKeptCopyNumberLimit - 1) + "-" + past},
       {std::to_string(kKeptCopyNumberLimit - 1) + "-" + past}, kKeptCopyNumberLimit},
  };
  for (const StoredFile& f : kStoredFiles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.file) + ": " + c.what);
      testing::ScratchDir dir;
      const fs::path path = dir / f.file;
      for (const auto& p : c.planted) testing::put_file(path.string() + ".bad-" + p, "planted " + p);
      testing::put_file(path, "{ the player's broken edit");
      ASSERT_TRUE(f.save(dir.path()));
      std::set<std::string> left, expected;
      std::optional<std::string> made;
      for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with(std::string(f.file) + ".bad-")) continue;
        if (read_file(e.path()).value_or("") == "{ the player's broken edit") made = name;
        else left.insert(name.substr(std::string(f.file).size() + 5));
      }
      for (const auto& s : c.staying) expected.insert(s);
      EXPECT_EQ(left, expected);
      ASSERT_TRUE(made) << "the copy just kept is gone";
      EXPECT_TRUE(made->starts_with(std::string(f.file) + ".bad-" + std::to_string(c.number) + "-")) << *made;
      EXPECT_EQ(mode_of(dir / *made), 0600u);
    }
  }
}

TEST(UnreadableStoredFiles, NoCopyWhenTheNumbersHaveRunOutAndTheFileStays) {
  for (const StoredFile& f : kStoredFiles) {
    SCOPED_TRACE(f.file);
    testing::ScratchDir dir;
    const fs::path path = dir / f.file;
    const fs::path last = path.string() + ".bad-" + std::to_string(kKeptCopyNumberLimit) + "-20260101T000000.000000000Z";
    testing::put_file(last, "planted");
    testing::put_file(path, "{ the player's broken edit");
    auto saved = f.save(dir.path());
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().full_text().find("the copies of " + std::string(f.file) +
                                             " kept aside have used up their numbers; move them elsewhere"),
              std::string::npos)
        << saved.error().full_text();
    EXPECT_EQ(read_file(path).value_or(""), "{ the player's broken edit");
    EXPECT_EQ(read_file(last).value_or(""), "planted");
  }
}

// Where /proc isn't mounted (a sandbox, a container), the copies are still made private, also on
// a kernel without the call that sets a mode through a descriptor (before Linux 6.6): never
// through /proc/self/fd or a name another account could have swapped. Each case runs in a child
// of its own with an empty folder over /proc in a mount namespace of its own.
TEST(UnreadableStoredFiles, CopiesArePrivateWithoutProc) {
  struct Case {
    const char* what;
    const char* file;
    unsigned mode;     // of the unreadable file
    bool as_another;   // saved by an account that owns the file but may not read it
  };
  const Case cases[] = {
      {"settings.json", "settings.json", 0644, false},
      {"tokens.json", "tokens.json", 0644, false},
      {"settings.json its owner may not read", "settings.json", 0044, true},
      {"settings.json its owner may write but not read", "settings.json", 0266, true},
  };
  for (bool old_kernel : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}{}", c.what, old_kernel ? ", kernel without fchmodat2" : ""));
      testing::ScratchDir dir;
      // Another account must reach the folder, and own the one the file is in.
      const fs::path folder = dir / "config";
      fs::create_directories(folder);
      ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
      const fs::path path = folder / c.file;
      testing::put_file(path, "{ broken");
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      if (c.as_another) {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another account";
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
      auto said = testing::said_by_child(
          [&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0)
              return "skip: needs root for a mount namespace of its own (" + errno_error(errno).text() + ")";
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
              return "skip: needs root to cover /proc (" + errno_error(errno).text() + ")";
            if (::access("/proc/self/fd", F_OK) == 0) return "/proc is still there";
            if (c.as_another && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
              return "can't become another account";
            if (old_kernel && !testing::refuse_call_on_this_thread(testing::kFchmodat2Call, ENOSYS))
              return "can't take fchmodat2 away";
            Status saved = c.file == std::string("settings.json") ? save_settings(default_settings(), path)
                                                                   : save_tokens(folder);
            if (!saved) return "the save failed: " + saved.error().full_text();
            auto copies = kept_copies(path);
            if (copies.size() != 1) return "copies: " + std::to_string(copies.size());
            return fmt::format("copy {:o}, file {:o}", mode_of(folder / copies[0].name), mode_of(path));
          },
          std::chrono::seconds(20));
      ASSERT_TRUE(said) << "the child didn't end within 20 s";
      if (said->starts_with("skip: ")) GTEST_SKIP() << said->substr(6);
      EXPECT_EQ(*said, "copy 600, file 600");
    }
  }
}

}  // namespace
}  // namespace orvex
