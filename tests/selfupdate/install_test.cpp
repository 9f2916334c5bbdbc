#include "selfupdate/install.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "release_fixture.h"
#include "selfupdate/cleanup.h"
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

  void as_package() {
    probe.appimage.reset();
    probe.executable = probe.paths.installed.string();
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
  as_package();
  Release r;
  r.name = std::string(kPackageName);
  r.bytes = package_bytes();
  r.url = "/releases/orvex-launcher.pkg.tar.zst";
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
  as_package();
  Release r;
  r.name = std::string(kPackageName);
  r.bytes = package_bytes();
  r.url = "/releases/p";
  publish(panel, signer, r);
  write_file(dir / "pkexec",
             fmt::format("#!/bin/sh\nstat -c %a \"$(dirname \"$4\")\" > '{}'\n", (dir / "mode").string()));
  ::chmod((dir / "pkexec").c_str(), 0755);
  write_file(dir / "pacman", "");
  ASSERT_TRUE(install_update_blocking(ctx));
  EXPECT_EQ(read_whole(dir / "mode"), "700\n");
}

TEST_F(Install, PkexecThatCannotStart) {
  as_package();
  Release r;
  r.name = std::string(kPackageName);
  r.bytes = package_bytes();
  r.url = "/releases/p";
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
  auto first = std::async(std::launch::async, [&] { return apply_update(api, f, own, env); });
  ASSERT_TRUE(wait_for([&] { return !ui.events().empty(); }));

  auto second = apply_update(api, f, own, env);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full_text(), "an update is already running");
  // The clean-up leaves a running install's download alone.
  EXPECT_FALSE(remove_update_leftovers(own, probe));
  EXPECT_TRUE(fs::exists(update_file_for(own)));

  panel.release_stalls();
  auto v = first.get();
  ASSERT_TRUE(v) << v.error().full_text();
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
  auto v = apply_update(api, f, own, ApplyEnv{probe, signer.public_key(), &ui});
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().full_text().starts_with("downloading the update: ")) << v.error().full_text();
  EXPECT_FALSE(install_guard().load());
  EXPECT_FALSE(fs::exists(update_file_for(own)));
  EXPECT_EQ(read_whole(own), "old launcher");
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
