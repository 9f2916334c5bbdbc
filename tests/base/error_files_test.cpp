#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <vector>
#include <fstream>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "support/call_refusal.h"
#include "support/child_said.h"
#include "support/descriptor_limit.h"
#include "support/listing_hook.h"
#include "support/mode_hook.h"
#include "support/open_hook.h"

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

using ReadFile = TempDir;

TEST_F(ReadFile, ReadsOnlyRegularFilesUpToTheLimit) {
  fs::create_directories(dir);
  auto put = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(put("ten", "0123456789"), dir / "link");
  struct Case {
    fs::path path;
    uint64_t limit;
    std::string error;  // empty: read
  } cases[] = {
      {dir / "ten", 10, ""},
      {dir / "link", 10, ""},
      {dir / "ten", 9, "the file is larger than 9 bytes"},
      {dir / "fifo", 10, "not a regular file"},
      {dir / "zero", 10, "not a regular file"},
      {dir, 10, "Is a directory (os error 21)"},
      {dir / "missing", 10, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = read_file(c.path, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().full_text();
      EXPECT_EQ(*r, "0123456789");
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().full_text(), c.error) << c.path;
    }
  }
}

TEST_F(ReadFile, NoFollowRefusesALinkAtTheNameButReadsTheFile) {
  fs::create_directories(dir);
  auto put = [&](const char* name, std::string_view text) {
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  fs::create_symlink(put("secret", "token"), dir / "log");
  auto linked = read_file_no_follow(dir / "log");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().full_text(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(*read_file_no_follow(dir / "secret"), "token");
  EXPECT_FALSE(read_file_no_follow(dir / "secret", 4));
}

TEST_F(ReadFile, CreateFreshFileReplacesALinkInsteadOfWritingThroughIt) {
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "victim") << "keep";
  fs::create_symlink(dir / "outside" / "victim", dir / "target.tmp");
  std::ofstream(dir / "leftover.tmp") << "old";
  for (const char* name : {"target.tmp", "leftover.tmp", "new.tmp"}) {
    auto fd = create_fresh_file(dir / name, 0600);
    ASSERT_TRUE(fd) << name << ": " << fd.error().full_text();
    ASSERT_TRUE(write_all(fd->get(), "fresh"));
    ASSERT_TRUE(fd->close());
    EXPECT_FALSE(fs::is_symlink(dir / name));
    EXPECT_EQ(*read_file(dir / name), "fresh");
    EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(*read_file(dir / "outside" / "victim"), "keep");
  EXPECT_FALSE(create_fresh_file(dir / "missing" / "x"));
}

using RemoveTree = TempDir;

TEST_F(RemoveTree, RemovesTheTreeAndLinksAsLinksLeavingWhatTheyPointTo) {
  fs::create_directories(dir / "outside" / "empty");
  std::ofstream(dir / "outside" / "kept") << "keep";
  fs::create_directories(dir / "tree" / "a" / "b" / "empty");
  std::ofstream(dir / "tree" / "a" / "b" / "file") << "x";
  ::mkfifo((dir / "tree" / "pipe").c_str(), 0600);
  fs::create_directory_symlink(dir / "outside", dir / "tree" / "a" / "folder_link");
  fs::create_symlink(dir / "outside" / "kept", dir / "tree" / "file_link");
  fs::create_directory_symlink(dir / "outside", dir / "top_link");
  std::ofstream(dir / "plain") << "x";

  for (const char* name : {"tree", "top_link", "plain", "missing"}) {
    auto r = remove_tree_no_follow(AT_FDCWD, (dir / name).c_str());
    EXPECT_TRUE(r) << name << ": " << r.error().full_text();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
  }
  EXPECT_TRUE(fs::is_directory(dir / "outside" / "empty"));
  EXPECT_EQ(*read_file(dir / "outside" / "kept"), "keep");
}

TEST_F(RemoveTree, AFolderSwappedForALinkDuringTheWalkIsRemovedAsALink) {
  fs::create_directories(dir / "outside" / "empty");
  std::ofstream(dir / "outside" / "kept") << "keep";
  fs::create_directories(dir / "tree" / "sub" / "inner");
  testing::on_listing_entry("sub", [&] {
    fs::rename(dir / "tree" / "sub", dir / "moved");
    fs::create_directory_symlink(dir / "outside", dir / "tree" / "sub");
  });
  int parent = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  EXPECT_TRUE(remove_tree_no_follow(parent, "tree"));
  ::close(parent);
  EXPECT_TRUE(testing::listing_action_ran());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_TRUE(fs::is_directory(dir / "outside" / "empty"));
  EXPECT_EQ(*read_file(dir / "outside" / "kept"), "keep");
}

// Far deeper than the descriptors allowed: a walk holding one per folder level runs out.
TEST_F(RemoveTree, ATreeDeeperThanTheDescriptorLimitIsRemoved) {
  testing::make_deep_tree(dir / "tree", 200, true);
  int parent = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  Status removed;
  {
    testing::DescriptorLimit limit(16);
    removed = remove_tree_no_follow(parent, "tree");
  }
  ::close(parent);
  EXPECT_TRUE(removed) << removed.error().full_text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
}

using RealFolder = TempDir;

// A folder reached by name only if it is a real one, made when asked; a link is named as one.
TEST_F(RealFolder, ARealFolderIsOpenedOrMadeAndALinkIsRefused) {
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "real");
  std::ofstream(dir / "file") << "x";
  fs::create_directory_symlink(dir / "outside", dir / "link");
  fs::create_directory_symlink(dir / "nowhere", dir / "dangling");
  int parent = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  struct Case {
    const char* name;
    bool make;
    int error;  // 0: opened
  };
  for (const Case& c : {Case{"real", false, 0}, Case{"real", true, 0}, Case{"missing", false, ENOENT},
                        Case{"made", true, 0}, Case{"file", true, ENOTDIR}, Case{"link", false, ELOOP},
                        Case{"link", true, ELOOP}, Case{"dangling", true, ELOOP}}) {
    auto opened = open_real_folder(parent, c.name, c.make);
    EXPECT_EQ(opened ? 0 : opened.error(), c.error) << c.name << (c.make ? " made" : "");
    if (!opened) continue;
    struct stat by_descriptor {}, by_path {};
    ASSERT_EQ(::fstat(opened->get(), &by_descriptor), 0);
    ASSERT_EQ(::lstat((dir / c.name).c_str(), &by_path), 0);
    EXPECT_EQ(by_descriptor.st_ino, by_path.st_ino) << c.name;
  }
  ::close(parent);
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

using SetMode = TempDir;

// What set_mode_no_follow does with each kind of file made in `dir`: its mode after the call, or
// the error. A file, one no one may read, a folder and a FIFO (never opened for reading) take the
// mode; a link fails and what it points to keeps its own; a FIFO in a folder anyone may write to
// takes it only where no name is used again. The decoy is no one's to change.
std::string set_mode_outcomes(const fs::path& dir) {
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / "open");
  std::ofstream(dir / "file") << "x";
  std::ofstream(dir / "closed") << "x";
  std::ofstream(dir / "target") << "x";
  std::ofstream(dir / "decoy") << "x";
  if (::mkfifo((dir / "fifo").c_str(), 0644) != 0 || ::mkfifo((dir / "open" / "fifo").c_str(), 0644) != 0)
    return "no fifo";
  fs::create_symlink(dir / "target", dir / "link");
  if (::chmod((dir / "closed").c_str(), 0) != 0 || ::chmod((dir / "target").c_str(), 0644) != 0 ||
      ::chmod((dir / "decoy").c_str(), 0644) != 0 || ::chmod((dir / "open").c_str(), 0777) != 0)
    return "no chmod";
  UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string out;
  const std::pair<const char*, unsigned> asked[] = {{"file", 0600},  {"closed", 0640},    {"folder", 0700},
                                                    {"fifo", 0600},  {"open/fifo", 0600}, {"link", 0600},
                                                    {"missing", 0600}};
  for (auto [name, mode] : asked) {
    auto set = set_mode_no_follow(parent.get(), name, mode);
    struct stat st {};
    out += fmt::format("{}: {}\n", name,
                       !set ? set.error().full_text()
                            : ::lstat((dir / name).c_str(), &st) == 0 ? fmt::format("{:o}", st.st_mode & 07777)
                                                                      : "gone");
  }
  // By a path from the working folder, as the update's install gives it.
  auto by_path = set_mode_no_follow(AT_FDCWD, (dir / "file").c_str(), 0755);
  out += fmt::format("by path: {}\n", by_path ? fmt::format("{:o}", static_cast<unsigned>(fs::status(dir / "file").permissions()))
                                                : by_path.error().full_text());
  out += fmt::format("target: {:o}\n", static_cast<unsigned>(fs::status(dir / "target").permissions()));
  out += fmt::format("decoy: {:o}\n", static_cast<unsigned>(fs::status(dir / "decoy").permissions()));
  return out;
}

bool write_whole(const char* file, const std::string& text) {
  std::ofstream f(file);
  f << text;
  f.close();
  return !f.fail();
}

// Covers /proc with an empty file system in a mount namespace of this child's own. An ordinary
// account may not make one alone: it makes a user namespace first, mapped to its own ids, so its
// files stay its own. "" when done, else why not.
std::string cover_proc() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (errno != EPERM) return errno_error(errno).full_text();
    // A chroot (a fresh root's check) refuses the account a user namespace: there only root can.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return "needs root where the account may make no user namespace: " + errno_error(errno).full_text();
    if (!write_whole("/proc/self/setgroups", "deny") || !write_whole("/proc/self/uid_map", fmt::format("{0} {0} 1", uid)) ||
        !write_whole("/proc/self/gid_map", fmt::format("{0} {0} 1", gid)))
      return "the user namespace's ids can't be mapped";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
    return errno_error(errno).full_text();
  return "";
}

// Over a covered /proc, the entries a descriptor would have under the real one, each a link to
// `to`: what the mode would be set through if anything but procfs were trusted with that.
std::string forge_descriptor_entries(const fs::path& to) {
  std::error_code ec;
  fs::create_directories("/proc/self/fd", ec);
  if (ec) return ec.message();
  // Past every descriptor the child holds now, and those it opens while it sets the modes.
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  for (int fd = 0; fd <= lowest_free + 64; ++fd)
    if (::symlink(to.c_str(), fmt::format("/proc/self/fd/{}", fd).c_str()) != 0) return errno_error(errno).full_text();
  return "";
}

// The same on each kernel a player may have: with the call that sets a mode through an O_PATH
// descriptor (Linux 6.6 on), without it (Debian 12's 6.1 answers ENOSYS), with a sandbox's filter
// refusing it, and without it where /proc isn't mounted, or where something else is mounted there
// whose entries lead elsewhere.
TEST_F(SetMode, TheFileItselfTakesTheModeAndALinkIsNotFollowed) {
  const std::string set_everywhere =
      "file: 600\nclosed: 640\nfolder: 700\nfifo: 600\nopen/fifo: 600\n"
      "link: Too many levels of symbolic links (os error 40)\nmissing: No such file or directory (os error 2)\n"
      "by path: 755\ntarget: 644\ndecoy: 644\n";
  const std::string refused_in_open_folder =
      "file: 600\nclosed: 640\nfolder: 700\nfifo: 600\n"
      "open/fifo: can't set the mode of fifo safely here: the kernel can't set it through the file itself, /proc "
      "isn't there, and others may write to its folder\n"
      "link: Too many levels of symbolic links (os error 40)\nmissing: No such file or directory (os error 2)\n"
      "by path: 755\ntarget: 644\ndecoy: 644\n";
  enum class Kernel { as_is, without_call, call_refused, without_call_or_proc, without_call_with_false_proc };
  struct Case {
    const char* what;
    Kernel kernel;
    const std::string& expected;
  };
  const Case cases[] = {
      {"this kernel", Kernel::as_is, set_everywhere},
      {"a kernel without fchmodat2", Kernel::without_call, set_everywhere},
      {"a sandbox refusing fchmodat2", Kernel::call_refused, set_everywhere},
      {"a kernel without fchmodat2, without /proc", Kernel::without_call_or_proc, refused_in_open_folder},
      {"a kernel without fchmodat2, with a /proc that isn't procfs", Kernel::without_call_with_false_proc,
       refused_in_open_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path here = dir / std::to_string(static_cast<int>(c.kernel));
    auto said = testing::said_by_child(
        [&]() -> std::string {
          if (c.kernel == Kernel::without_call_or_proc || c.kernel == Kernel::without_call_with_false_proc) {
            if (auto why = cover_proc(); !why.empty()) return "skip: /proc can't be covered (" + why + ")";
          }
          if (c.kernel == Kernel::without_call_with_false_proc) {
            if (auto why = forge_descriptor_entries(here / "decoy"); !why.empty()) return "no false /proc: " + why;
          }
          if (c.kernel != Kernel::as_is &&
              !testing::refuse_call_on_this_thread(testing::kFchmodat2Call,
                                                   c.kernel == Kernel::call_refused ? EPERM : ENOSYS))
            return "can't take fchmodat2 away";
          return set_mode_outcomes(here);
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(said) << "the child didn't end within 20 s";
    if (said->starts_with("skip: ")) GTEST_SKIP() << said->substr(6);
    EXPECT_EQ(*said, c.expected);
  }
}

// The mode of the file at `path` (not followed), or "none".
std::string mode_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? fmt::format("{:o}", st.st_mode & 07777) : "none";
}

// Where the fallback uses the name once more (no fchmodat2, no /proc), in a folder of the
// account's own: the name given to something else at each moment its checks look for, staged
// with the calls taken over. A FIFO is held by O_PATH whoever runs it.
TEST_F(SetMode, TheFallbackSeesTheNameGivenToAnotherFile) {
  struct Case {
    const char* what;
    unsigned held_mode;                                // the FIFO's mode when it is looked at
    std::function<void(const fs::path&)> stage;        // arms the hooks for the folder
    std::function<bool()> staged;
    std::string expected;
  };
  auto give_name_away = [](const fs::path& d) {
    fs::rename(d / "raced", d / "aside");
    ::mkfifo((d / "raced").c_str(), 0644);
  };
  const Case cases[] = {
      {"nothing changes", 0644, [](const fs::path&) {}, [] { return true; },
       "set; at the name: 600; aside: none; target: 644"},
      {"a link put at the name before it is held", 0644,
       [](const fs::path& d) {
         testing::on_opening("raced", [d] {
           fs::remove(d / "raced");
           fs::create_symlink(d / "target", d / "raced");
         });
       },
       testing::opening_action_ran,
       "Too many levels of symbolic links (os error 40); at the name: 777; aside: none; target: 644"},
      // The held file has the mode already: only the name tells.
      {"another file at the name while the mode is set", 0600,
       [&](const fs::path& d) { testing::around_mode_change("raced", [=] { give_name_away(d); }); },
       testing::mode_change_actions_ran,
       "raced changed while its mode was set; at the name: 600; aside: 600; target: 644"},
      // The name leads to the held file again: only its mode tells.
      {"the name given to another file and back around the change", 0644,
       [&](const fs::path& d) {
         testing::around_mode_change("raced", [=] { give_name_away(d); },
                                     [d] { fs::rename(d / "aside", d / "raced"); });
       },
       testing::mode_change_actions_ran,
       "raced changed while its mode was set; at the name: 644; aside: none; target: 644"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path here = dir / c.what;
    fs::create_directories(here);
    ::chmod(here.c_str(), 0700);
    std::ofstream(here / "target") << "x";
    ::chmod((here / "target").c_str(), 0644);
    ASSERT_EQ(::mkfifo((here / "raced").c_str(), c.held_mode), 0);
    ASSERT_EQ(::chmod((here / "raced").c_str(), c.held_mode), 0);
    auto said = testing::said_by_child(
        [&]() -> std::string {
          if (auto why = cover_proc(); !why.empty()) return "skip: /proc can't be covered (" + why + ")";
          if (!testing::refuse_call_on_this_thread(testing::kFchmodat2Call, ENOSYS)) return "can't take fchmodat2 away";
          UniqueFd parent(::open(here.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
          c.stage(here);
          auto set = set_mode_no_follow(parent.get(), "raced", 0600);
          if (!c.staged()) return "the race wasn't staged";
          return fmt::format("{}; at the name: {}; aside: {}; target: {}", set ? "set" : set.error().full_text(),
                             mode_at(here / "raced"), mode_at(here / "aside"), mode_at(here / "target"));
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(said) << "the child didn't end within 20 s";
    if (said->starts_with("skip: ")) GTEST_SKIP() << said->substr(6);
    EXPECT_EQ(*said, c.expected);
  }
}

// Stand-ins for write(2): how many bytes each call takes, in turn.
std::vector<ssize_t> g_takes;
std::string g_written;
ssize_t scripted_write(int, const void* data, size_t size) {
  ssize_t n = g_takes.empty() ? static_cast<ssize_t>(size) : g_takes.front();
  if (!g_takes.empty()) g_takes.erase(g_takes.begin());
  if (n < 0) {
    errno = static_cast<int>(-n);
    return -1;
  }
  g_written.append(static_cast<const char*>(data), std::min(size, static_cast<size_t>(n)));
  return n;
}

TEST(WriteAll, RepeatsShortWritesAndGivesUpOnAWriteOfNothing) {
  struct Case {
    std::vector<ssize_t> takes;
    std::string error;
    std::string written;
  } cases[] = {
      {{}, "", "abcdef"},
      {{2, -EINTR, 1}, "", "abcdef"},
      {{2, 0}, "failed to write whole buffer", "ab"},
      {{0}, "failed to write whole buffer", ""},
      {{-ENOSPC}, "No space left on device (os error 28)", ""},
  };
  for (const auto& c : cases) {
    g_takes = c.takes;
    g_written.clear();
    auto r = write_all(-1, "abcdef", scripted_write);
    EXPECT_EQ(r ? std::string() : r.error().full_text(), c.error);
    EXPECT_EQ(g_written, c.written);
  }
}

}  // namespace
}  // namespace orvex
