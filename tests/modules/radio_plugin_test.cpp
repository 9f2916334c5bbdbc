#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/temp_dir.h"
#include "modules/test_peer.h"
#include "radio_plugin/core/link_protocol.h"
#include "radio_plugin/core/radio_plugin.h"
#include "radio_plugin/core/voice_ring.h"
#include "support/bounded.h"

namespace orvex::radio_plugin {
namespace {

using orvex::testing::Peer;

constexpr std::uint64_t kT0 = 1'700'000'000'000;

std::vector<std::int16_t> frame48k(int count, std::int16_t value, int channels = 1) {
  return std::vector<std::int16_t>(static_cast<std::size_t>(count * channels), value);
}

TEST(Downmix, AveragesChannelsAndRunsOfThree) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> in;
    int channels;
    std::vector<std::int16_t> want;
  };
  const Case cases[] = {
      {"mono", {3, 6, 9, 30, 30, 30}, 1, {6, 30}},
      {"stereo", {100, 200, 100, 200, 100, 200}, 2, {150}},
      {"rounds to nearest", {1, 2, 2}, 1, {2}},
      {"a short last run still gives a sample", {9, 9, 9, 4}, 1, {9, 4}},
      {"extremes don't overflow", {-32768, -32768, -32768, 32767, 32767, 32767}, 1, {-32768, 32767}},
      {"nothing", {}, 1, {}},
  };
  for (const auto& c : cases) {
    int count = static_cast<int>(c.in.size()) / c.channels;
    EXPECT_EQ(downmix_to_16k(c.in.data(), count, c.channels), c.want) << c.what;
  }
  EXPECT_TRUE(downmix_to_16k(nullptr, 480, 1).empty());
}

TEST(VoiceRing, ArmingIsClampedToOneToThirtySeconds) {
  struct Case {
    std::uint64_t seconds;
    std::uint64_t armed_ms;
  };
  for (auto [seconds, armed_ms] : {Case{0, 1000}, Case{6, 6000}, Case{30, 30000}, Case{100, 30000},
                                   Case{UINT64_MAX, 30000}}) {
    VoiceRing ring;
    ring.arm(kT0, seconds);
    EXPECT_TRUE(ring.status(kT0 + armed_ms - 1).armed) << seconds;
    EXPECT_FALSE(ring.status(kT0 + armed_ms).armed) << seconds;
  }
}

TEST(VoiceRing, HoldsOnlyTransmittedFramesWhileArmed) {
  VoiceRing ring;
  auto voice = frame48k(480, 100);
  ring.on_frame(kT0, voice.data(), 480, 1, true);  // not armed: not held
  ring.arm(kT0, 10);
  ring.on_frame(kT0 + 10, voice.data(), 480, 1, true);
  ring.on_frame(kT0 + 20, voice.data(), 480, 1, false);  // not sent: not held
  ring.on_frame(kT0 + 30, voice.data(), 480, 1, true);
  auto cut = ring.cut(kT0, kT0 + 1000);
  EXPECT_EQ(cut.frames, 2u);
  EXPECT_EQ(cut.samples.size(), 320u);
  EXPECT_EQ(ring.status(kT0 + 40).held_ms, 20u);

  // A frame after the arming ran out drops everything held.
  ring.on_frame(kT0 + 10'000, voice.data(), 480, 1, true);
  EXPECT_EQ(ring.cut(kT0, kT0 + 15'000).frames, 0u);
  EXPECT_FALSE(ring.status(kT0 + 10'000).armed);
}

TEST(VoiceRing, KeepsFifteenSecondsBeforeTheNewestFrame) {
  VoiceRing ring;
  ring.arm(kT0, 30);
  auto voice = frame48k(3, 7);
  for (std::uint64_t t : {0u, 1000u, 16'000u}) ring.on_frame(kT0 + t, voice.data(), 3, 1, true);
  auto all = ring.cut(kT0, kT0 + 15'000);
  EXPECT_EQ(all.frames, 1u);  // 0 is 16,000 ms older than the newest; 1000 is exactly 15,000
  EXPECT_EQ(ring.cut(kT0 + 1000, kT0 + 16'000).frames, 2u);

  ring.disarm();
  EXPECT_EQ(ring.cut(kT0, kT0 + 15'000).frames, 0u);
  EXPECT_EQ(ring.status(kT0).held_ms, 0u);
}

TEST(VoiceRing, CutTakesFramesInsideTheWindowInOrder) {
  VoiceRing ring;
  ring.arm(kT0, 30);
  for (std::int16_t i = 0; i < 5; ++i) {
    auto voice = frame48k(3, static_cast<std::int16_t>(i * 10));
    ring.on_frame(kT0 + 100 * static_cast<std::uint64_t>(i), voice.data(), 3, 1, true);
  }
  auto cut = ring.cut(kT0 + 100, kT0 + 300);  // both ends inclusive
  EXPECT_EQ(cut.frames, 3u);
  EXPECT_EQ(cut.samples, (std::vector<std::int16_t>{10, 20, 30}));
}

TEST(LinkProtocol, RepliesToRequests) {
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"", "ERR empty request"},
      {"  \t ", "ERR empty request"},
      {"HELLO", "ORVEX-RADIO 1 0.2.0"},
      {"HELLO there", "ERR too many arguments"},
      {"hello", "ERR unknown request"},
      {"ARM 5", "OK"},
      {"ARM +5", "OK"},
      {"ARM", "ERR expected a number"},
      {"ARM -1", "ERR expected a number"},
      {"ARM five", "ERR expected a number"},
      {"ARM 99999999999999999999", "ERR expected a number"},
      {"ARM 5 6", "ERR too many arguments"},
      {"DISARM", "OK"},
      {"DISARM now", "ERR too many arguments"},
      {"CUT 1000 1000", "PCM 0 0"},
      {"CUT 1000 16000", "PCM 0 0"},
      {"CUT 1000 16001", "ERR bad range"},
      {"CUT 2000 1999", "ERR bad range"},
      {"CUT 1000", "ERR expected a number"},
      {"CUT x 1000", "ERR expected a number"},
      {"CUT 1 2 3", "ERR too many arguments"},
      {"STATUS", "STATUS false 0"},
      {"STATUS now", "ERR too many arguments"},
      {"KEY abc", "ERR unknown request"},
  };
  for (const auto& c : cases) {
    VoiceRing ring;
    auto reply = answer_request(c.line, ring, kT0);
    EXPECT_EQ(reply.line, c.reply) << c.line;
    EXPECT_TRUE(reply.payload.empty()) << c.line;
  }
  VoiceRing ring;
  answer_request("ARM 6", ring, kT0);
  EXPECT_EQ(answer_request("STATUS", ring, kT0).line, "STATUS true 0");
}

TEST(LinkProtocol, KeyLineNeedsExactlyTheKey) {
  const std::string key = "0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(key_line_matches("KEY " + key + "\r\n", key));
  EXPECT_TRUE(key_line_matches("  KEY " + key, key));
  EXPECT_FALSE(key_line_matches("KEY " + key + "0", key));
  EXPECT_FALSE(key_line_matches("KEY " + key.substr(1), key));
  EXPECT_FALSE(key_line_matches("key " + key, key));
  EXPECT_FALSE(key_line_matches("KEY  " + key, key));
  EXPECT_FALSE(key_line_matches("KEY ", ""));
  EXPECT_FALSE(key_line_matches("HELLO", key));
}

// The plug-in with its link on a free port, a key file in a temporary plug-in folder and a
// clock the test moves.
class RadioLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "orvex_radio");
    write_key(key_);
  }
  void write_key(const std::string& key) { orvex::testing::write_text(key_file_in(dir_.path()), key); }

  std::unique_ptr<RadioPlugin> start_plugin(std::chrono::milliseconds idle = std::chrono::seconds(60),
                                            std::uint16_t port = 0) {
    ServerOptions options;
    options.key_file = key_file_in(dir_.path());
    options.port = port;
    options.idle_timeout = idle;
    options.now_ms = [this] { return now_.load(); };
    auto plugin = std::make_unique<RadioPlugin>(std::move(options));
    plugin->start();
    return plugin;
  }

  Peer connect(RadioPlugin& plugin) { return Peer::connect(plugin.port()); }

  Peer keyed(RadioPlugin& plugin) {
    auto peer = connect(plugin);
    EXPECT_TRUE(peer.send("KEY " + key_ + "\n"));
    EXPECT_EQ(peer.read_line(), "OK\n");
    return peer;
  }

  // Stops the plug-in, which ends its link at once whatever the client does. A stop that
  // doesn't is let go by closing the client's end, so the test fails within seconds instead of
  // waiting out the link's own limits.
  bool stops_promptly(RadioPlugin& plugin, Peer& peer) {
    auto stopped = std::async(std::launch::async, [&] { plugin.stop(); });
    bool in_time = stopped.wait_for(testing::promptly()) == std::future_status::ready;
    if (!in_time) peer.close();
    stopped.get();
    return in_time;
  }

  std::string exchange(Peer& peer, const std::string& request) {
    EXPECT_TRUE(peer.send(request + "\n"));
    return peer.read_line();
  }

  orvex::testing::TempDir dir_;
  std::string key_ = "6b1f0c2e9a7d4b3c8e5f1a2b3c4d5e6f708192a3b4c5d6e7";
  std::atomic<std::uint64_t> now_{kT0};
};

TEST_F(RadioLink, ArmsHoldsAndCutsTheTransmittedVoice) {
  auto plugin = start_plugin();
  ASSERT_TRUE(plugin->listening());
  auto peer = keyed(*plugin);
  EXPECT_EQ(exchange(peer, "HELLO"), "ORVEX-RADIO 1 0.2.0\n");
  EXPECT_EQ(exchange(peer, "ARM 6"), "OK\n");

  int transmitted = 2 | 1;
  int muted = 1;
  // Stereo 48 kHz frames of 6 samples each; each gives two 16 kHz samples.
  for (int i = 0; i < 4; ++i) {
    now_ = kT0 + 20 * static_cast<std::uint64_t>(i);
    auto voice = frame48k(6, static_cast<std::int16_t>(1000 * (i + 1)), 2);
    plugin->on_captured_voice(voice.data(), 6, 2, i == 2 ? &muted : &transmitted);
  }
  EXPECT_EQ(exchange(peer, "STATUS"), "STATUS true 0\n");

  EXPECT_EQ(exchange(peer, "CUT " + std::to_string(kT0 + 20) + " " + std::to_string(kT0 + 60)),
            "PCM 4 2\n");
  auto payload = peer.read_exactly(8);
  const std::string want("\xD0\x07\xD0\x07\xA0\x0F\xA0\x0F", 8);  // 2000, 2000, 4000, 4000
  EXPECT_EQ(payload, want);

  // Nothing in the window: no payload, and the next reply follows at once.
  EXPECT_EQ(exchange(peer, "CUT 1 2"), "PCM 0 0\n");
  EXPECT_EQ(exchange(peer, "DISARM"), "OK\n");
  EXPECT_EQ(exchange(peer, "CUT " + std::to_string(kT0) + " " + std::to_string(kT0 + 100)), "PCM 0 0\n");
  EXPECT_EQ(exchange(peer, "BOGUS"), "ERR unknown request\n");
  EXPECT_EQ(exchange(peer, "HELLO"), "ORVEX-RADIO 1 0.2.0\n");  // an error leaves the link open
}

TEST_F(RadioLink, NegativeSamplesTravelLittleEndian) {
  auto plugin = start_plugin();
  auto peer = keyed(*plugin);
  EXPECT_EQ(exchange(peer, "ARM 1"), "OK\n");
  int transmitted = 2;
  auto voice = frame48k(3, -2);
  plugin->on_captured_voice(voice.data(), 3, 1, &transmitted);
  EXPECT_EQ(exchange(peer, "CUT " + std::to_string(kT0) + " " + std::to_string(kT0)), "PCM 1 1\n");
  EXPECT_EQ(peer.read_exactly(2), std::string("\xFE\xFF", 2));
}

TEST_F(RadioLink, WrongKeyIsRefusedAndTheConnectionClosed) {
  auto plugin = start_plugin();
  for (const std::string& line : std::vector<std::string>{"KEY wrong\n", "HELLO\n", "KEY " + key_ + "x\n", "\n"}) {
    auto peer = connect(*plugin);
    ASSERT_TRUE(peer.send(line));
    EXPECT_EQ(peer.read_line(), "ERR bad key\n") << line;
    EXPECT_TRUE(peer.closed_by_peer()) << line;
  }
}

TEST_F(RadioLink, KeyFileIsReadAgainForEveryConnection) {
  auto plugin = start_plugin();
  keyed(*plugin);  // ends when it goes out of scope

  const std::string new_key = "ffffffffffffffffffffffffffffffffffffffffffffffff";
  write_key(new_key + "\r\n");
  {
    auto peer = connect(*plugin);
    ASSERT_TRUE(peer.send("KEY " + key_ + "\n"));
    EXPECT_EQ(peer.read_line(), "ERR bad key\n");
  }
  {
    auto peer = connect(*plugin);
    ASSERT_TRUE(peer.send("KEY " + new_key + "\n"));
    EXPECT_EQ(peer.read_line(), "OK\n");
  }
  // Gone after the start: the connection closes without a word.
  std::filesystem::remove(key_file_in(dir_.path()));
  auto peer = connect(*plugin);
  ASSERT_TRUE(peer.send("KEY " + new_key + "\n"));
  EXPECT_TRUE(peer.closed_by_peer());
}

TEST_F(RadioLink, NoKeyFileOrABusyPortMeansNoListener) {
  std::filesystem::remove(key_file_in(dir_.path()));
  EXPECT_FALSE(start_plugin()->listening());
  write_key("   \n");
  EXPECT_FALSE(start_plugin()->listening());

  write_key(key_);
  auto first = start_plugin();
  ASSERT_TRUE(first->listening());
  EXPECT_FALSE(start_plugin(std::chrono::seconds(60), first->port())->listening());
}

TEST_F(RadioLink, ServesOneClientAtATime) {
  auto plugin = start_plugin();
  auto first = keyed(*plugin);
  auto second = connect(*plugin);
  ASSERT_TRUE(second.send("KEY " + key_ + "\n"));
  EXPECT_TRUE(second.silent_for(300));
  EXPECT_EQ(exchange(first, "HELLO"), "ORVEX-RADIO 1 0.2.0\n");
  first.close();
  EXPECT_EQ(second.read_line(), "OK\n");
}

TEST_F(RadioLink, QuietConnectionIsClosed) {
  auto plugin = start_plugin(std::chrono::milliseconds(200));
  auto peer = keyed(*plugin);
  EXPECT_TRUE(peer.closed_by_peer());
  // The next client is served.
  auto next = keyed(*plugin);
  EXPECT_EQ(exchange(next, "HELLO"), "ORVEX-RADIO 1 0.2.0\n");
}

TEST_F(RadioLink, OverlongLineIsCutAt256Bytes) {
  auto plugin = start_plugin();
  auto peer = keyed(*plugin);
  std::string line = "HELLO" + std::string(251, ' ') + "HELLO\n";  // 256 bytes, then the rest
  EXPECT_EQ(exchange(peer, line.substr(0, line.size() - 1)), "ORVEX-RADIO 1 0.2.0\n");
  EXPECT_EQ(peer.read_line(), "ORVEX-RADIO 1 0.2.0\n");
}

TEST_F(RadioLink, StopsWhileAClientIsConnected) {
  auto plugin = start_plugin();
  auto peer = keyed(*plugin);
  ASSERT_TRUE(stops_promptly(*plugin, peer)) << "the stop waited for the quiet client";
  EXPECT_TRUE(peer.closed_by_peer(static_cast<int>(std::chrono::milliseconds(testing::promptly()).count())));
  EXPECT_FALSE(plugin->listening());
}

TEST_F(RadioLink, StopsWhileRepliesWaitForAClientThatStoppedReading) {
  auto plugin = start_plugin(std::chrono::hours(1));
  auto peer = keyed(*plugin);
  EXPECT_EQ(exchange(peer, "ARM 30"), "OK\n");
  // 15 s of held voice, so each cut answers with about half a megabyte.
  int transmitted = 2;
  auto voice = frame48k(4800, 1000);
  for (std::uint64_t i = 0; i < 150; ++i) {
    now_ = kT0 + 100 * i;
    plugin->on_captured_voice(voice.data(), 4800, 1, &transmitted);
  }
  std::string cuts;
  for (int i = 0; i < 64; ++i) cuts += "CUT " + std::to_string(kT0) + " " + std::to_string(kT0 + 15'000) + "\n";
  ASSERT_TRUE(peer.send(cuts));  // and never read: the plug-in's writes fill the socket and wait

  // The stop shuts the connection down, which ends the waiting write at once; a broken stop
  // would wait out the hour-long write limit.
  EXPECT_TRUE(stops_promptly(*plugin, peer));
  EXPECT_FALSE(plugin->listening());
}

}  // namespace
}  // namespace orvex::radio_plugin
