// The TeamSpeak 3 installer against a local server and a stand-in for Proton.
#include "teamspeak/teamspeak_install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "proton/discovery.h"
#include "support/bounded.h"
#include "support/fake_panel.h"
#include "support/fake_steam.h"
#include "support/scratch_dir.h"
#include "base/text.h"
#include "teamspeak/digest.h"

namespace orvex::teamspeak {
namespace {

using namespace std::chrono_literals;
using orvex::testing::build_fake_steam;
using orvex::testing::FakePanel;
using orvex::testing::FakeSteam;
using orvex::testing::put_file;
using orvex::testing::RouteScript;
using orvex::testing::ScratchDir;
using orvex::testing::standard_fake_steam;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr char kInstallerPath[] = "/releases/client/3.6.2/TeamSpeak3-Client-win64-3.6.2.exe";

struct Events : UiHost {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> seen;
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard l(m);
    seen.emplace_back(event, payload);
  }
  bool bring_main_window_forward() override { return false; }
  bool has_main_window() override { return false; }
  void run_on_main(std::function<void()> fn) override { fn(); }
};

std::string installer_bytes(uint64_t size) {
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31) >> 3);
  return bytes;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class InstallerTest : public ::testing::Test {
 protected:
  void serve(const std::string& bytes, bool chunked = false) {
    RouteScript s;
    s.status = 200;
    s.body = bytes;
    s.content_type = "application/octet-stream";
    s.chunked = chunked;
    panel_.script_path("GET", kInstallerPath, s);
  }
  std::string url() const { return panel_.base() + kInstallerPath; }
  std::vector<std::pair<uint64_t, uint64_t>> download(const std::string& digest, Result<fs::path>* out = nullptr) {
    std::vector<std::pair<uint64_t, uint64_t>> events;
    ProgressReporter reporter([&](std::string_view payload) {
      auto j = nlohmann::json::parse(payload);
      events.emplace_back(j["done"].get<uint64_t>(), j["total"].get<uint64_t>());
    });
    auto r = download_teamspeak_installer(url(), digest, d_ / "downloads", [&](uint64_t a, uint64_t b) { reporter(a, b); });
    if (out) *out = std::move(r);
    return events;
  }

  FakePanel panel_;
  ScratchDir d_;
};

TEST_F(InstallerTest, ProgressEveryMiBAndAtTheEnd) {
  std::string bytes = installer_bytes(5 * kMiB / 2);
  serve(bytes);
  Result<fs::path> path = fail("unset");
  auto events = download(ascii_upper(sha256_hex(bytes)), &path);
  ASSERT_TRUE(path) << path.error().full_text();
  EXPECT_EQ(*path, d_ / "downloads/TeamSpeak3-Client-win64-3.6.2.exe");
  EXPECT_EQ(slurp(*path), bytes);
  EXPECT_FALSE(fs::exists(d_ / "downloads/TeamSpeak3-Client-win64-3.6.2.exe.part"));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_GE(events[0].first, kMiB);
  EXPECT_GE(events[1].first, events[0].first + kMiB);
  EXPECT_EQ(events[2], std::make_pair(uint64_t(bytes.size()), uint64_t(bytes.size())));
  for (auto& e : events) EXPECT_EQ(e.second, bytes.size());

  // The verified installer is used again without a request or an event.
  panel_.clear_requests();
  EXPECT_TRUE(download(sha256_hex(bytes), &path).empty());
  EXPECT_TRUE(path);
  EXPECT_TRUE(panel_.requests().empty());
}

TEST_F(InstallerTest, WithoutLengthOnlyWholeMiBs) {
  std::string bytes = installer_bytes(5 * kMiB / 2);
  serve(bytes, true);
  Result<fs::path> path = fail("unset");
  auto events = download(sha256_hex(bytes), &path);
  ASSERT_TRUE(path) << path.error().full_text();
  ASSERT_EQ(events.size(), 2u);
  for (auto& e : events) EXPECT_EQ(e.second, 0u);
  EXPECT_GE(events[1].first, events[0].first + kMiB);
}

TEST_F(InstallerTest, SmallBodyGivesOneEvent) {
  std::string bytes = installer_bytes(1000);
  serve(bytes);
  auto events = download(sha256_hex(bytes));
  EXPECT_EQ(events, (std::vector<std::pair<uint64_t, uint64_t>>{{1000, 1000}}));
}

TEST_F(InstallerTest, WrongDigestIsReplacedOnlyAfterVerifying) {
  std::string bytes = installer_bytes(3000);
  fs::path destination = d_ / "downloads/TeamSpeak3-Client-win64-3.6.2.exe";
  put_file(destination, "stale installer");
  serve(bytes);
  Result<fs::path> path = fail("unset");
  download(sha256_hex("something else"), &path);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().full_text(), "the TeamSpeak download was corrupted (checksum mismatch); try again");
  EXPECT_FALSE(fs::exists(d_ / "downloads/TeamSpeak3-Client-win64-3.6.2.exe.part"));
  EXPECT_EQ(slurp(destination), "stale installer");
  download(sha256_hex(bytes), &path);
  ASSERT_TRUE(path);
  EXPECT_EQ(slurp(destination), bytes);
}

TEST_F(InstallerTest, ALinkAtThePartialFileIsNotWrittenThrough) {
  std::string bytes = installer_bytes(3000);
  put_file(d_ / "elsewhere", "kept");
  fs::create_directories(d_ / "downloads");
  fs::create_symlink(d_ / "elsewhere", d_ / "downloads/TeamSpeak3-Client-win64-3.6.2.exe.part");
  serve(bytes);
  Result<fs::path> path = fail("unset");
  download(sha256_hex(bytes), &path);
  ASSERT_TRUE(path) << path.error().full_text();
  EXPECT_TRUE(slurp(*path) == bytes);
  EXPECT_FALSE(fs::is_symlink(*path));
  EXPECT_TRUE(slurp(d_ / "elsewhere") == "kept");
}

TEST_F(InstallerTest, ErrorStatus) {
  RouteScript s;
  s.status = 404;
  s.body = "gone";
  panel_.script_path("GET", kInstallerPath, s);
  Result<fs::path> path = fail("unset");
  download(sha256_hex(""), &path);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(), "downloading TeamSpeak");
  EXPECT_FALSE(fs::exists(d_ / "downloads/TeamSpeak3-Client-win64-3.6.2.exe"));
}

// Arma's Proton is a script that records its arguments, may wait for a file to go, may
// "install" the client, and exits with a chosen code.
class InstallCommandTest : public InstallerTest {
 protected:
  void SetUp() override {
    steam_ = build_fake_steam(d_ / "steam", standard_fake_steam());
    host_.home = steam_.home;
    host_.env = Environment({"PATH=/usr/bin:/bin"});
    host_.nixos_marker = d_ / "NIXOS";
    host_.proc_root = d_ / "proc";
    settings_.arma_exe = steam_.arma_exe;
    auto install = proton::proton_for_arma(host_, settings_);
    ASSERT_TRUE(install);
    proton_ = install->proton_dir / "proton";
    client_ = *steam_.compat_data / "pfx/drive_c/Program Files/TeamSpeak 3 Client/ts3client_win64.exe";
    bytes_ = installer_bytes(1500);
    serve(bytes_);
  }
  void proton_script(bool installs, int exit_code) {
    std::ofstream out(proton_, std::ios::trunc);
    out << "#!/bin/sh\n"
        << "printf '%s\\n' \"$@\" > '" << (d_ / "args").string() << ".tmp'\n"
        << "mv '" << (d_ / "args").string() << ".tmp' '" << (d_ / "args").string() << "'\n"
        << "while [ -e '" << (d_ / "hold").string() << "' ]; do sleep 0.05; done\n";
    if (installs)
      out << "mkdir -p '" << client_.parent_path().string() << "' && : > '" << client_.string() << "'\n";
    out << "exit " << exit_code << "\n";
    out.close();
    fs::permissions(proton_, fs::perms::owner_all);
  }
  CommandResult<void> install() {
    return install_teamspeak_blocking(host_, settings_, d_ / "downloads", {url(), sha256_hex(bytes_)}, &events_);
  }

  FakeSteam steam_;
  Host host_;
  Settings settings_;
  fs::path proton_, client_;
  std::string bytes_;
  Events events_;
};

TEST_F(InstallCommandTest, FailingExitWithTheClientSucceeds) {
  proton_script(true, 3);
  auto r = install();
  ASSERT_TRUE(r) << r.error().message;
  std::string args = slurp(d_ / "args");
  EXPECT_NE(args.find((d_ / "downloads/TeamSpeak3-Client-win64-3.6.2.exe").string()), std::string::npos);
  EXPECT_TRUE(args.ends_with("\n/S\n")) << args;
  ASSERT_EQ(events_.seen.size(), 1u);
  EXPECT_EQ(events_.seen[0], std::make_pair(std::string("teamspeak-progress"), std::string(R"({"done":1500,"total":1500})")));
}

TEST_F(InstallCommandTest, CleanExitWithoutTheClientFails) {
  proton_script(false, 0);
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandErrorKind::error);
  EXPECT_TRUE(r.error().message.starts_with("TeamSpeak's installer finished (")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(") but TeamSpeak 3 isn't in Arma's Proton prefix; try again"));
}

TEST_F(InstallCommandTest, CorruptDownloadNeverStartsProton) {
  proton_script(true, 0);
  auto r = install_teamspeak_blocking(host_, settings_, d_ / "downloads", {url(), sha256_hex("other")}, &events_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the TeamSpeak download was corrupted (checksum mismatch); try again");
  EXPECT_FALSE(fs::exists(d_ / "args"));
  EXPECT_TRUE(fs::is_empty(d_ / "downloads"));
}

TEST_F(InstallCommandTest, NoPrefixFailsAfterTheDownload) {
  fs::remove_all(*steam_.compat_data / "pfx");
  proton_script(true, 0);
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandErrorKind::setup);
  EXPECT_TRUE(fs::exists(d_ / "downloads/TeamSpeak3-Client-win64-3.6.2.exe"));
  EXPECT_FALSE(fs::exists(d_ / "args"));
}

TEST_F(InstallCommandTest, SecondInstallWhileOneRunsIsRefused) {
  put_file(d_ / "hold", "");
  proton_script(true, 0);
  CommandResult<void> first;
  std::thread t([&] { first = install(); });
  // The first install is inside the installer once Proton wrote its arguments.
  testing::holds_within(testing::stretched(60s), [&] { return fs::exists(d_ / "args"); });
  ASSERT_TRUE(fs::exists(d_ / "args"));
  // The guard is looked at once, at the start: a second install that waits on the first is
  // freed by letting the first one end, so that it fails within seconds.
  testing::ReleaseAfter bound(testing::promptly(), [&] { fs::remove(d_ / "hold"); });
  auto second = install();
  bound.dismiss();
  EXPECT_FALSE(bound.fired()) << "the second install waited on the first";
  fs::remove(d_ / "hold");
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "a TeamSpeak install is already running");
  EXPECT_TRUE(first) << first.error().message;
  EXPECT_TRUE(install());
}

TEST(DownloadsFolder, DataHomeThenHome) {
  Host h;
  h.home = "/home/p";
  EXPECT_EQ(*downloads_folder(h, "app.id"), fs::path("/home/p/.local/share/app.id/downloads"));
  h.env = Environment({"XDG_DATA_HOME=relative"});
  EXPECT_EQ(*downloads_folder(h, "app.id"), fs::path("/home/p/.local/share/app.id/downloads"));
  h.env = Environment({"XDG_DATA_HOME=/data"});
  EXPECT_EQ(*downloads_folder(h, "app.id"), fs::path("/data/app.id/downloads"));
  EXPECT_EQ(teamspeak_installer_release().sha256,
            "eab9e0c1a7134643e5f7116b7e0e58faffb20d6db528f8b333d2c2b5d1ab68ae");
}

}  // namespace
}  // namespace orvex::teamspeak
