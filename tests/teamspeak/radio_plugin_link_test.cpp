// The launcher's end of the radio link against the plug-in's own core, built natively: the
// key, the banner, arming, frames captured at known times, and a cut of a window.
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "app/temp_dir.h"
#include "radio_plugin/core/radio_plugin.h"
#include "teamspeak/radio_link.h"

namespace orvex::radio {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff0011223344556677";
constexpr std::uint64_t kT0 = 1'765'000'000'000;

class PluginLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "orvex_radio");
    testing::write_text(radio_plugin::key_file_in(dir_.path()), std::string(kKey) + "\r\n");
    radio_plugin::ServerOptions options;
    options.key_file = radio_plugin::key_file_in(dir_.path());
    options.port = 0;
    options.now_ms = [this] { return now_.load(); };
    plugin_ = std::make_unique<radio_plugin::RadioPlugin>(options);
    plugin_->start();
    ASSERT_TRUE(plugin_->listening());
  }

  // One 20 ms frame of 48 kHz audio captured at `at`, every sample `value` (both channels).
  void capture(std::uint64_t at, std::int16_t value, int channels = 1, int edited = 2) {
    now_ = at;
    std::vector<short> samples(static_cast<size_t>(960 * channels), value);
    plugin_->on_captured_voice(samples.data(), 960, channels, &edited);
  }

  RadioLinkOptions options() const { return RadioLinkOptions{plugin_->port(), 2000ms, 10000ms}; }

  testing::TempDir dir_;
  std::atomic<std::uint64_t> now_{kT0};
  std::unique_ptr<radio_plugin::RadioPlugin> plugin_;
};

TEST_F(PluginLinkTest, ArmCaptureAndCutAWindow) {
  auto link = open_radio_link(kKey, options());
  ASSERT_TRUE(link) << link.error().full_text();
  auto armed = plugin_exchange(*link, "ARM 6");
  ASSERT_TRUE(armed) << armed.error().full_text();
  EXPECT_EQ(*armed, "OK");

  capture(kT0 + 100, 1000);
  capture(kT0 + 120, 2000, 2);
  capture(kT0 + 140, 3000, 1, 0);  // heard by the client but not sent: never held
  capture(kT0 + 160, 4000);
  capture(kT0 + 180, 5000);

  auto clip = cut_radio_clip(*link, kT0 + 120, kT0 + 160);
  ASSERT_TRUE(clip) << clip.error().full_text();
  EXPECT_EQ(clip->frames, 2u);
  // 960 samples at 48 kHz are 320 at 16 kHz.
  std::vector<std::int16_t> want(640, 2000);
  std::fill(want.begin() + 320, want.end(), 4000);
  EXPECT_EQ(clip->samples, want);

  auto outside = cut_radio_clip(*link, kT0 + 181, kT0 + 15181);
  ASSERT_TRUE(outside) << outside.error().full_text();
  EXPECT_EQ(outside->frames, 0u);
  EXPECT_TRUE(outside->samples.empty());

  auto wide = plugin_exchange(*link, fmt::format("CUT {} {}", kT0, kT0 + 15001));
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, "ERR bad range");

  auto disarmed = plugin_exchange(*link, "DISARM");
  ASSERT_TRUE(disarmed);
  EXPECT_EQ(*disarmed, "OK");
  auto gone = cut_radio_clip(*link, kT0, kT0 + 1000);
  ASSERT_TRUE(gone) << gone.error().full_text();
  EXPECT_EQ(gone->frames, 0u);
}

TEST_F(PluginLinkTest, AnotherKeyIsRefused) {
  auto link = open_radio_link("ffffffffffffffffffffffffffffffffffffffffffffffff", options());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().full_text(),
            "the TeamSpeak plugin refused this launcher (ERR bad key); press Play to set TeamSpeak up again");
  // The key file counts from the next connection.
  testing::write_text(radio_plugin::key_file_in(dir_.path()), "ffffffffffffffffffffffffffffffffffffffffffffffff");
  EXPECT_TRUE(open_radio_link("ffffffffffffffffffffffffffffffffffffffffffffffff", options()));
}

TEST_F(PluginLinkTest, MissingKeyFileEndsTheConnection) {
  std::filesystem::remove(radio_plugin::key_file_in(dir_.path()));
  auto link = open_radio_link(kKey, options());
  ASSERT_FALSE(link);
  // The plug-in closes without reading the key line, so the launcher sees either the end of
  // the stream or the reset that closing over unread bytes sends; never its own read time-out.
  auto text = link.error().full_text();
  EXPECT_TRUE(text == "the TeamSpeak plugin hung up" || text == errno_error(ECONNRESET).full_text()) << text;
}

}  // namespace
}  // namespace orvex::radio
