#include "selfupdate/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <fmt/format.h>

#include "release_fixture.h"
#include "support/bounded.h"
#include "temp_dir.h"

namespace orvex::selfupdate {
namespace {

using namespace orvex::testing;

// Not reached by a loaded machine's handshake.
constexpr std::chrono::seconds kStallLimit{6};

class Download : public ::testing::Test {
 protected:
  Download() {
    net::ClientOptions options;
    options.stall_limit = kStallLimit;
    api = new_api_client(*net::HttpClient::create(options), panel.base(), std::string("secret-token"));
  }

  Result<SemVer> run(const Release& r, RouteScript script = {}, uint64_t cap = kUpdateSizeCap,
                     std::optional<uint64_t> listed_size = std::nullopt) {
    auto json = publish(panel, signer, r, script);
    LauncherFile f;
    EXPECT_TRUE(json::read(*json::parse(json.dump()), f));
    if (listed_size) f.size = *listed_size;
    file = f;
    DownloadRequest req{file, kAppImageName, kElfMagic, dest, signer.public_key(), &ui, cap};
    return download_update(api, req);
  }

  std::vector<nlohmann::json> progress() const {
    std::vector<nlohmann::json> out;
    for (const auto& [event, payload] : ui.events()) {
      EXPECT_EQ(event, "update-progress");
      out.push_back(nlohmann::json::parse(payload));
    }
    return out;
  }

  FakePanel panel;
  TestSigner signer;
  TempDir dir;
  std::filesystem::path dest = dir / "Orvex.AppImage.update";
  ApiClient api;
  LauncherFile file;
  RecordingUi ui;
};

TEST_F(Download, ProvesAndKeepsTheSignedFile) {
  Release r;
  r.version = "v1.4.0";
  auto v = run(r);
  ASSERT_TRUE(v) << v.error().full_text();
  EXPECT_EQ(v->text(), "1.4.0");
  EXPECT_EQ(read_whole(dest), r.bytes);
  auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().dump(), fmt::format(R"({{"done":{},"total":{}}})", r.bytes.size(), r.bytes.size()));
  auto sent = panel.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, r.url);
  EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST_F(Download, ChecksBeforeTheRequestLeaveTheDestinationAlone) {
  struct Case {
    std::string label;
    Release release;
    bool other_key;
    std::string error;
  };
  Release listed_capital;
  listed_capital.version = "V1.4.0";
  Release own;
  own.version = own.signed_version = "1.0.0";
  Release mismatch;
  mismatch.version = "1.4.1";
  Release long_listed;  // a version text of thousands of characters keeps its ends in the message
  long_listed.version = "1.4.0-" + std::string(5000, 'x') + "z";
  const Case cases[] = {
      {"other key", Release{}, true, "the update isn't signed with Orvex's release key"},
      {"capital V", listed_capital, false, "the signature is for version 1.4.0 but the community serves V1.4.0"},
      {"listed other", mismatch, false, "the signature is for version 1.4.0 but the community serves 1.4.1"},
      {"not newer", own, false, "version 1.0.0 isn't newer than this launcher (1.0.0)"},
      {"listed at length", long_listed, false,
       "the signature is for version 1.4.0 but the community serves 1.4.0-" + std::string(34, 'x') + "\u2026" +
           std::string(39, 'x') + "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dest, "older");
    panel.clear_requests();
    auto json = publish(panel, signer, c.release);
    LauncherFile f;
    ASSERT_TRUE(json::read(*json::parse(json.dump()), f));
    const std::string key = c.other_key ? TestSigner(42).public_key() : signer.public_key();
    auto v = download_update(api, {f, kAppImageName, kElfMagic, dest, key, &ui});
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().full_text(), c.error);
    EXPECT_EQ(read_whole(dest), "older");
    EXPECT_TRUE(panel.requests().empty());
  }
  // No signature at all reads as an empty one.
  LauncherFile unsigned_file;
  unsigned_file.url = "/x";
  unsigned_file.version = "1.4.0";
  auto v = download_update(api, {unsigned_file, kAppImageName, kElfMagic, dest, signer.public_key(), &ui});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().full_text(), "not a signature for orvex-launcher.AppImage");
}

TEST_F(Download, FailuresAfterTheRequestRemoveTheDestination) {
  Release good;
  Release tampered;  // signed over other bytes
  Release wrong_magic;
  wrong_magic.bytes = package_bytes();
  Release tiny;
  tiny.bytes = "\x7f" "E";
  struct Case {
    std::string label;
    Release release;
    RouteScript script;
    std::string error_start;
  };
  RouteScript not_found;
  not_found.status = 404;
  RouteScript over_cap;
  over_cap.declared_length = kUpdateSizeCap + 1;
  RouteScript stall;
  stall.stall_after = 1000;
  const Case cases[] = {
      {"digest", tampered, {}, "the download doesn't match the signed SHA-256"},
      {"magic", wrong_magic, {}, "the download isn't a launcher for this system"},
      {"short file", tiny, {}, "failed to fill whole buffer"},
      {"declared over the cap", good, over_cap, "the update is larger than 300 MB"},
      {"stall", good, stall, "downloading the update: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dest, "older");
    Release served = c.release;
    auto json = publish(panel, signer, served, c.script);
    if (c.label == "digest") {
      // The panel serves other bytes than were signed.
      RouteScript s = c.script;
      s.status = 200;
      s.body = appimage_bytes(2000);
      panel.clear_scripts();
      panel.script_path("GET", served.url, s);
    }
    if (c.script.status) {
      panel.clear_scripts();
      panel.script_path("GET", served.url, c.script);
    }
    LauncherFile f;
    ASSERT_TRUE(json::read(*json::parse(json.dump()), f));
    // A stall the limit doesn't end is ended by the panel soon after, so that the case fails
    // within seconds instead of hanging.
    ReleaseAfter bound(kStallLimit + promptly(), [&] { panel.release_stalls(); });
    auto v = download_update(api, {f, kAppImageName, kElfMagic, dest, signer.public_key(), &ui});
    bound.dismiss();
    EXPECT_FALSE(bound.fired()) << "the download waited until the panel let go";
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().full_text().starts_with(c.error_start)) << v.error().full_text();
    EXPECT_FALSE(std::filesystem::exists(dest));
    panel.release_stalls();
    panel.clear_scripts();
  }
}

TEST_F(Download, NotFoundNamesTheLauncherUpdate) {
  Release r;
  RouteScript gone;
  gone.status = 404;
  gone.body = R"({"error":"gone"})";
  write_file(dest, "older");
  auto json = publish(panel, signer, r);
  panel.clear_scripts();
  panel.script_path("GET", r.url, gone);
  LauncherFile f;
  ASSERT_TRUE(json::read(*json::parse(json.dump()), f));
  auto v = download_update(api, {f, kAppImageName, kElfMagic, dest, signer.public_key(), &ui});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().full_text(), "the launcher update isn't available (the launcher may be turned off on this server)");
  EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(Download, DeclaredLengthAtTheCapPassesTheSizeCheck) {
  RouteScript at_cap;
  at_cap.declared_length = kUpdateSizeCap;
  auto v = run(Release{}, at_cap);
  ASSERT_FALSE(v);
  // The body ends early, so the read fails, but the size check before the body let it in.
  EXPECT_TRUE(v.error().full_text().starts_with("downloading the update: ")) << v.error().full_text();
  auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["total"], kUpdateSizeCap);
  EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(Download, WithoutLengthOnlyTheCapStopsTheBody) {
  Release r;
  r.bytes = appimage_bytes(10'000);
  RouteScript chunked;
  chunked.chunked = true;
  // A body of exactly the cap is accepted; the listed size 0 gives "total" 0.
  auto v = run(r, chunked, r.bytes.size(), 0);
  ASSERT_TRUE(v) << v.error().full_text();
  for (const auto& e : progress()) EXPECT_EQ(e["total"], 0);
  EXPECT_EQ(read_whole(dest), r.bytes);
  // One byte over is refused at the read that crosses the cap.
  v = run(r, chunked, r.bytes.size() - 1, 0);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().full_text(), "the update is larger than 300 MB");
  EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(Download, ListedSizeIsTheTotalWithoutALength) {
  Release r;
  RouteScript chunked;
  chunked.chunked = true;
  auto v = run(r, chunked, kUpdateSizeCap, 12345);
  ASSERT_TRUE(v) << v.error().full_text();
  for (const auto& e : progress()) EXPECT_EQ(e["total"], 12345);
}

TEST_F(Download, ReplacesWhateverStandsAtTheDestination) {
  struct Case {
    std::string label;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link", [&] { std::filesystem::create_symlink(dir / "target", dest); }},
      {"a hard link", [&] { std::filesystem::create_hard_link(dir / "target", dest); }},
      // Opened for writing, a FIFO without a reader would wait for ever.
      {"a fifo", [&] { ASSERT_EQ(::mkfifo(dest.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dest);
    write_file(dir / "target", "keep");
    c.plant();
    Release r;
    auto v = run(r);
    ASSERT_TRUE(v) << v.error().full_text();
    EXPECT_EQ(read_whole(dir / "target"), "keep");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dest)));
    EXPECT_EQ(read_whole(dest), r.bytes);
  }
}

}  // namespace
}  // namespace orvex::selfupdate
