#include "selfupdate/install.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <set>
#include <thread>

#include "base/unique_fd.h"
#include "release_fixture.h"
#include "selfupdate/cleanup.h"
#include "support/bounded.h"
#include "temp_dir.h"

namespace orvex::selfupdate {
namespace {

using namespace orvex::testing;

bool wait_for(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

class Install : public ::testing::Test {
 protected:
  Install() {
    write_file(own, "old launcher");
    ctx.sync_running = [this] { return sync_running; };
    ctx.community_address = [this]() -> std::expected<std::string, CommandError> { return panel.base(); };
    ctx.http_client = []() -> std::expected<std::shared_ptr<net::HttpClient>, CommandError> {
      net::ClientOptions options;
      options.stall_limit = std::chrono::seconds(30);
      return *net::HttpClient::create(options);
    };
    ctx.probe = [this] { return probe; };
    ctx.release_key = signer.public_key();
    ctx.ui = &ui;
    ctx.restart = [this](const fs::path& p) -> Status {
      restarted.push_back(p);
      return restart_result;
    };
    ctx.exit = [this] { ++exits; };
    probe.appimage = own;
    probe.executable = "/tmp/.mount_x/usr/bin/orvex-launcher";
    probe.xdg_cache_home = (dir / "cache").string();
    probe.paths = {dir / "pkexec", dir / "pacman", dir / "usr-bin" / "orvex-launcher"};
  }

  // A pkexec that records its arguments and the package it was handed, prints `err` on
  // standard error and ends with `code`, or by SIGTERM when `code` is negative.
  void fake_pkexec(int code, std::string err = "") {
    write_file(dir / "pkexec.err", err);
    std::string end = code < 0 ? "kill -TERM $$" : fmt::format("exit {}", code);
    write_file(dir / "pkexec", fmt::format("#!/bin/sh\nd='{}'\nprintf '%s\\n' \"$@\" > \"$d/pkexec.args\"\n"
                                           "cat \"$4\" > \"$d/pkexec.seen\"\necho noise\ncat \"$d/pkexec.err\" >&2\n{}\n",
                                           dir.path().string(), end));
    ::chmod((dir / "pkexec").c_str(), 0755);
    write_file(dir / "pacman", "");
  }

  // A signed package release, with the launcher run as the installed package.
  Release package_release(std::string url = "/releases/p") {
    probe.appimage.reset();
    probe.executable = probe.paths.installed.string();
    Release r;
    r.name = std::string(kPackageName);
    r.bytes = package_bytes();
    r.url = std::move(url);
    return r;
  }

  std::vector<fs::path> package_leftovers() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir / "cache", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      out.push_back(it->path());
    return out;
  }

  FakePanel panel;
  TestSigner signer;
  TempDir dir;
  RecordingUi ui;
  fs::path own = dir / "Orvex.AppImage";
  InstallProbe probe;
  InstallContext ctx;
  bool sync_running = false;
  std::vector<fs::path> restarted;
  Status restart_result;
  int exits = 0;
};

TEST_F(Install, SwapsTheAppImageAndRestarts) {
  Release r;
  publish(panel, signer, r);
  auto done = install_update_blocking(ctx);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_whole(own), r.bytes);
  EXPECT_EQ(read_whole(old_file_for(own)), "old launcher");
  EXPECT_FALSE(fs::exists(update_file_for(own)));
  struct stat st{};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(restarted, std::vector<fs::path>{own});
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(install_guard().load());
  EXPECT_FALSE(ui.events().empty());
  for (const auto& req : panel.requests()) EXPECT_FALSE(req.header("Authorization"));
}

TEST_F(Install, ListedNameInCapitalsStillNeedsTheExactSignedName) {
  Release r;
  r.name = "ORVEX-LAUNCHER.APPIMAGE";
  publish(panel, signer, r);  // signed for the listed capitals
  auto done = install_update_blocking(ctx);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "not a signature for orvex-launcher.AppImage");
  EXPECT_EQ(read_whole(own), "old launcher");
  EXPECT_TRUE(restarted.empty());
}

TEST_F(Install, RestartFailureKeepsTheNewVersion) {
  publish(panel, signer, Release{});
  restart_result = fail("No such file or directory");
  auto done = install_update_blocking(ctx);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            (CommandError{CommandErrorKind::error, "updated, but couldn't start the new launcher: No such file or directory"}));
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(read_whole(own), Release{}.bytes);
  EXPECT_TRUE(fs::exists(old_file_for(own)));
}

TEST_F(Install, RefusesBeforeDownloading) {
  struct Case {
    std::string label;
    std::function<void()> setup;
    CommandError error;
  };
  const Case cases[] = {
      {"sync", [&] { sync_running = true; }, {CommandErrorKind::error, "wait for the mod sync to finish first"}},
      {"no kind", [&] { probe.appimage.reset(); }, {CommandErrorKind::error, "this launcher can't update itself"}},
      {"no key", [&] { ctx.release_key = " "; }, {CommandErrorKind::error, "this launcher can't update itself"}},
      {"no community",
       [&] {
         ctx.community_address = []() -> std::expected<std::string, CommandError> {
           return std::unexpected(CommandError{CommandErrorKind::setup, "choose your community first"});
         };
       },
       {CommandErrorKind::setup, "choose your community first"}},
      {"unsigned", [&] { panel.set_info({{"name", "T"}, {"enabled", true}, {"api_version", 1},
                                         {"launcher", {{"version", "2.0.0"}, {"files", {{{"kind", "l"},
                                          {"name", kAppImageName}, {"url", "/r"}, {"version", "2.0.0"}}}}}}}); },
       {CommandErrorKind::error, "the community doesn't serve a signed launcher"}},
      {"no launcher", [&] { panel.set_info({{"name", "T"}, {"enabled", true}, {"api_version", 1}}); },
       {CommandErrorKind::error, "the community doesn't serve a signed launcher"}},
  };
  const auto saved = ctx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    publish(panel, signer, Release{});
    panel.clear_requests();
    ctx = saved;
    sync_running = false;
    probe.appimage = own;
    c.setup();
    auto done = install_update_blocking(ctx);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    for (const auto& req : panel.requests()) EXPECT_NE(req.path, Release{}.url);
    EXPECT_EQ(read_whole(own), "old launcher");
  }
}

TEST_F(Install, PackageRoadOverPkexec) {
  const Release r = package_release("/releases/orvex-launcher.pkg.tar.zst");
  struct Case {
    int code;
    std::string err;
    std::optional<std::string> error;  // none: success
  };
  const Case cases[] = {
      {0, "", std::nullopt},
      {126, "", "the update needs your password to install (it wasn't given)"},
      {127, "", "the update needs your password to install (it wasn't given)"},
      {1, "error: one\r\n  error: failed to commit  \r\n\n \n", "pacman couldn't install the update: error: failed to commit"},
      {3, "", "pacman couldn't install the update: no details"},
      {-1, "killed here\n", "pacman couldn't install the update: killed here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    publish(panel, signer, r);
    fake_pkexec(c.code, c.err);
    restarted.clear();
    auto done = install_update_blocking(ctx);
    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, *c.error);
      EXPECT_TRUE(restarted.empty());
    } else {
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(restarted, std::vector<fs::path>{probe.paths.installed});
    }
    auto args = read_whole(dir / "pkexec.args");
    auto lines = args.substr(0, args.find_last_of('\n'));
    EXPECT_TRUE(lines.starts_with(fmt::format("{}\n-U\n--noconfirm\n{}/orvex-launcher/update-",
                                              probe.paths.pacman.string(), *probe.xdg_cache_home)))
        << args;
    EXPECT_TRUE(lines.ends_with("/orvex-launcher.pkg.tar.zst")) << args;
    EXPECT_EQ(read_whole(dir / "pkexec.seen"), r.bytes);
    EXPECT_EQ(package_leftovers(), std::vector<fs::path>{dir / "cache" / "orvex-launcher"});
    fs::remove(dir / "pkexec.seen");
  }
}

TEST_F(Install, PackageFolderIsPrivate) {
  const Release r = package_release();
  publish(panel, signer, r);
  write_file(dir / "pkexec",
             fmt::format("#!/bin/sh\nstat -c %a \"$(dirname \"$4\")\" > '{}'\n", (dir / "mode").string()));
  ::chmod((dir / "pkexec").c_str(), 0755);
  write_file(dir / "pacman", "");
  ASSERT_TRUE(install_update_blocking(ctx));
  EXPECT_EQ(read_whole(dir / "mode"), "700\n");
}

TEST_F(Install, EveryFolderOnTheWayToThePackageIsChecked) {
  const Release r = package_release();
  // Giving a folder to another account needs root; elsewhere those rows are left out.
  auto give_away = [](const fs::path& p) { return ::lchown(p.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0; };
  auto folder = [](const fs::path& p, mode_t mode) {
    fs::create_directories(p);
    return ::chmod(p.c_str(), mode) == 0;
  };
  const fs::path place = dir / "place";
  const fs::path private_folder = dir / "private";
  struct Case {
    std::string label;
    fs::path cache;               // the XDG cache folder
    std::function<bool()> setup;  // false: can't be set up here
    fs::path named;               // the folder refused; empty: accepted
    fs::path real;                // where an accepted package waits: its cache folder with links resolved
  };
  const auto own_folder = [&](const fs::path& cache) {
    return fmt::format("the update can't wait in {}: it must be your own folder, not a link, and writable only by "
                       "you; fix that and try the update again",
                       (cache / "orvex-launcher").string());
  };
  const auto on_the_way = [&](const fs::path& cache, const fs::path& named) {
    return fmt::format("the update can't wait in {}: {} must be yours or root's, and writable only by its owner "
                       "unless it's sticky like /tmp; fix that and try the update again",
                       (cache / "orvex-launcher").string(), named.string());
  };
  const fs::path cache = place / "cache";
  const fs::path root = cache / "orvex-launcher";
  const Case cases[] = {
      {"the launcher's folder a link", cache, [&] {
         fs::create_directories(private_folder);
         fs::create_directories(cache);
         fs::create_directory_symlink(private_folder, root);
         return true;
       }, root},
      {"the launcher's folder writable by the group", cache, [&] { return folder(root, 0770); }, root},
      {"the launcher's folder writable by others", cache, [&] { return folder(root, 0703); }, root},
      {"the launcher's folder another account's", cache, [&] { return folder(root, 0700) && give_away(root); }, root},
      {"the cache folder writable by others", cache, [&] { return folder(root, 0700) && folder(cache, 0777); }, cache},
      {"the cache folder another account's", cache, [&] { return folder(root, 0700) && give_away(cache); }, cache},
      {"a folder above writable by others", cache, [&] { return folder(root, 0700) && folder(place, 0777); }, place},
      {"a folder above writable by the group", cache, [&] { return folder(root, 0700) && folder(place, 0775); },
       place},
      {"a folder above another account's", cache, [&] { return folder(root, 0700) && give_away(place); }, place},
      {"a folder above sticky but another account's", cache,
       [&] { return folder(root, 0700) && folder(place, 01777) && give_away(place); }, place},
      {"a link to a folder others can write to", place / "link", [&] {
         fs::create_directories(place);
         fs::create_directory_symlink(dir / "open" / "cache", place / "link");
         return folder(dir / "open" / "cache", 0700) && folder(dir / "open", 0777);
       }, dir / "open"},
      {"another account's link in a sticky folder", place / "link", [&] {
         if (!folder(private_folder, 0700) || !folder(place, 01777)) return false;
         fs::create_directory_symlink(private_folder, place / "link");
         return give_away(place / "link");
       }, place / "link"},
      {"a sticky folder as /tmp is", place, [&] { return folder(place, 01777); }, {}, place},
      {"a folder above sticky", cache, [&] { return folder(cache, 0700) && folder(place, 01777); }, {}, cache},
      {"a link to a private folder", place / "link", [&] {
         fs::create_directories(place);
         fs::create_directory_symlink("../private", place / "link");
         return folder(private_folder, 0700);
       }, {}, private_folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& p : {place, private_folder, dir / "open"}) {
      ::chmod(p.c_str(), 0700);
      fs::remove_all(p);
    }
    probe.xdg_cache_home = c.cache.string();
    publish(panel, signer, r);
    panel.clear_requests();
    fake_pkexec(0);
    fs::remove(dir / "pkexec.args");
    if (!c.setup()) continue;
    auto done = install_update_blocking(ctx);
    if (c.named.empty()) {
      if (!done) {
        ADD_FAILURE() << done.error().message;
        continue;
      }
      // pacman is handed the path as it is, with no link on it that could lead elsewhere.
      auto args = read_whole(dir / "pkexec.args");
      EXPECT_NE(args.find(fmt::format("\n{}/orvex-launcher/update-", c.real.string())), std::string::npos) << args;
      EXPECT_EQ(read_whole(dir / "pkexec.seen"), r.bytes);
      continue;
    }
    if (done) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    EXPECT_EQ(done.error().message, c.named == c.cache / "orvex-launcher" ? own_folder(c.cache)
                                                                          : on_the_way(c.cache, c.named));
    for (const auto& req : panel.requests()) EXPECT_NE(req.path, r.url);
    EXPECT_FALSE(fs::exists(dir / "pkexec.args"));
  }
}

TEST_F(Install, CreatesTheCacheFoldersPrivateWhateverTheMask) {
  const Release r = package_release();
  publish(panel, signer, r);
  fake_pkexec(0);
  probe.xdg_cache_home = (dir / "new" / "cache").string();
  const mode_t saved = ::umask(002);
  auto done = install_update_blocking(ctx);
  ::umask(saved);
  ASSERT_TRUE(done) << done.error().message;
  struct stat st{};
  for (const auto& folder : {dir / "new" / "cache", dir / "new" / "cache" / "orvex-launcher"}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  // A folder made above it is the mask's, less the group's and others' writing.
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(Install, PkexecThatCannotStart) {
  const Release r = package_release();
  LauncherFile f;
  ASSERT_TRUE(json::read(*json::parse(publish(panel, signer, r).dump()), f));
  ApplyEnv env{probe, signer.public_key(), &ui};
  env.probe.paths.pkexec = dir / "missing-pkexec";
  auto api = new_api_client(*ctx.http_client(), panel.base(), std::nullopt);
  auto v = apply_update(api, f, probe.paths.installed, env);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().full_text().starts_with("couldn't start pkexec to install the update: ")) << v.error().full_text();
  EXPECT_EQ(package_leftovers(), std::vector<fs::path>{dir / "cache" / "orvex-launcher"});
  // Without a cache folder there is nowhere to put it.
  env.probe.xdg_cache_home.reset();
  env.probe.home.reset();
  v = apply_update(api, f, probe.paths.installed, env);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().full_text(), "no cache folder to download the update to");
  // A file where the cache folder should be.
  write_file(dir / "cache-file", "");
  env.probe.xdg_cache_home = (dir / "cache-file").string();
  v = apply_update(api, f, probe.paths.installed, env);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().full_text().starts_with(fmt::format("can't create {}/orvex-launcher: ", (dir / "cache-file").string())))
      << v.error().full_text();
}

TEST_F(Install, OneInstallAtATime) {
  Release r;
  RouteScript stall;
  stall.stall_after = 1000;
  LauncherFile f;
  ASSERT_TRUE(json::read(*json::parse(publish(panel, signer, r, stall).dump()), f));
  auto api = new_api_client(*ctx.http_client(), panel.base(), std::nullopt);
  ApplyEnv env{probe, signer.public_key(), &ui};
  // A test that leaves early lets the stalled download go, so that the install can end.
  ReleasableCall<decltype(apply_update(api, f, own, env))> first([&] { return apply_update(api, f, own, env); },
                                                                [&] { panel.release_stalls(); });
  ASSERT_TRUE(wait_for([&] { return !ui.events().empty(); }));

  // The guard is looked at once, at the start: a second install that waits on the first is
  // freed by the panel, so that it fails within seconds.
  ReleaseAfter bound(promptly(), [&] {
    panel.clear_scripts();
    panel.release_stalls();
  });
  auto second = apply_update(api, f, own, env);
  bound.dismiss();
  EXPECT_FALSE(bound.fired()) << "the second install waited on a download";
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full_text(), "an update is already running");
  // The clean-up leaves a running install's download alone.
  EXPECT_FALSE(remove_update_leftovers(own, probe));
  EXPECT_TRUE(fs::exists(update_file_for(own)));

  panel.release_stalls();
  auto v = first.within(testing::stretched(std::chrono::seconds(30)));
  ASSERT_TRUE(v) << "the install went on after its download was let go";
  ASSERT_TRUE(*v) << v->error().full_text();
  EXPECT_FALSE(install_guard().load());
  EXPECT_EQ(read_whole(own), r.bytes);
}

TEST_F(Install, AStalledDownloadEndsTheInstallAndFreesTheGuard) {
  Release r;
  RouteScript stall;
  stall.stall_after = 1000;
  LauncherFile f;
  ASSERT_TRUE(json::read(*json::parse(publish(panel, signer, r, stall).dump()), f));
  net::ClientOptions options;
  options.stall_limit = std::chrono::seconds(6);  // not reached by a loaded machine's handshake
  auto api = new_api_client(*net::HttpClient::create(options), panel.base(), std::nullopt);
  // A stall the limit doesn't end is ended by the panel soon after, so that the test fails
  // within seconds instead of hanging.
  ReleaseAfter bound(options.stall_limit + promptly(), [&] { panel.release_stalls(); });
  auto v = apply_update(api, f, own, ApplyEnv{probe, signer.public_key(), &ui});
  bound.dismiss();
  EXPECT_FALSE(bound.fired()) << "the download waited until the panel let go";
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().full_text().starts_with("downloading the update: ")) << v.error().full_text();
  EXPECT_FALSE(install_guard().load());
  EXPECT_FALSE(fs::exists(update_file_for(own)));
  EXPECT_EQ(read_whole(own), "old launcher");
}

// The folder's names after each change the kernel reported, starting from `names`.
std::vector<std::set<std::string>> name_history(int inotify_fd, std::set<std::string> names) {
  std::vector<std::set<std::string>> out;
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(inotify_fd, buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      std::string name = e->len ? e->name : "";
      if (e->mask & (IN_CREATE | IN_MOVED_TO)) names.insert(name);
      if (e->mask & (IN_DELETE | IN_MOVED_FROM)) names.erase(name);
      out.push_back(names);
      p += sizeof(inotify_event) + e->len;
    }
  }
  return out;
}

int failing_link(const char*, const char*) {
  errno = EPERM;  // as on file systems without hard links
  return -1;
}

TEST(SwapInAppImage, ALauncherStandsAtItsPathAtEveryMoment) {
  struct Case {
    std::string label;
    LinkFunction link;
  };
  for (const Case& c : {Case{"hard link", ::link}, Case{"copy", failing_link}}) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto own = dir / "Orvex.AppImage";
    write_file(own, "old launcher");
    ::chmod(own.c_str(), 0750);
    write_file(update_file_for(own), "new launcher");
    write_file(old_file_for(own), "stale");
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(::inotify_add_watch(watch.get(), dir.path().c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO),
              0);

    ASSERT_TRUE(swap_in_appimage(own, update_file_for(own), c.link));
    auto history = name_history(watch.get(), {"Orvex.AppImage", "Orvex.AppImage.old", "Orvex.AppImage.update"});
    ASSERT_FALSE(history.empty());
    for (const auto& names : history) EXPECT_TRUE(names.contains("Orvex.AppImage")) << fmt::format("{}", names);
    EXPECT_EQ(read_whole(own), "new launcher");
    EXPECT_EQ(read_whole(old_file_for(own)), "old launcher");
    EXPECT_FALSE(fs::exists(update_file_for(own)));
    struct stat st{};
    ASSERT_EQ(::stat(old_file_for(own).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
  }
}

TEST(SwapInAppImage, PutsTheOldFileBackWhenTheSecondStepFails) {
  TempDir dir;
  const auto own = dir / "Orvex.AppImage";
  write_file(own, "old");
  write_file(old_file_for(own), "stale");
  auto r = swap_in_appimage(own, dir / "missing.update");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().full_text().starts_with(fmt::format("can't replace {}: No such file", own.string())))
      << r.error().full_text();
  EXPECT_EQ(read_whole(own), "old");
  EXPECT_FALSE(fs::exists(old_file_for(own)));

  r = swap_in_appimage(dir / "missing-own", dir / "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().full_text().starts_with("can't replace " + (dir / "missing-own").string()));
}

TEST(Restart, StartFailureReadsAsOneSentence) {
  auto started = spawn_launcher("/nonexistent/orvex-launcher");
  ASSERT_FALSE(started);
  auto e = restart_failed_error(started.error());
  EXPECT_EQ(e.kind, CommandErrorKind::error);
  EXPECT_TRUE(e.message.starts_with("updated, but couldn't start the new launcher: ")) << e.message;
}

}  // namespace
}  // namespace orvex::selfupdate
