#include "teamspeak/shared/clip_audio.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::radio {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// A square wave of the given amplitude: its level is 20·log10(amplitude / 32768) dBFS.
std::vector<std::int16_t> square(std::int16_t amplitude, std::size_t n) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i % 2 ? -amplitude : amplitude);
  return s;
}

TEST(NormalizeClipLevel, EmptyAndSilentClipsStayAsTheyAre) {
  EXPECT_TRUE(normalize_clip_level({}).empty());
  std::vector<std::int16_t> zeros(100, 0);
  EXPECT_EQ(normalize_clip_level(zeros), zeros);
}

TEST(NormalizeClipLevel, GainFollowsTheLevelThePeakAndTheCap) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> in;
    double gain;
  };
  std::vector<std::int16_t> low_with_peak(1000, 10);
  low_with_peak[0] = 16000;
  const Case cases[] = {
      // -60 dBFS would need +40 dB; the cap allows +30 dB.
      {"quiet clip capped at +30 dB", square(33, 400), 31.622776601683793},
      {"already at -20 dBFS", square(3277, 400), 1.0},
      {"louder than the target", square(20000, 400), 1.0},
      {"peak of 16000 limits the gain to 2", low_with_peak, 2.0},
      {"a lone -32768 is never made quieter", {-32768}, 1.0},
  };
  for (const auto& c : cases) {
    auto out = normalize_clip_level(c.in);
    ASSERT_EQ(out.size(), c.in.size()) << c.what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      double want = std::clamp(std::round(c.in[i] * c.gain), -32768.0, 32767.0);
      ASSERT_EQ(out[i], static_cast<std::int16_t>(want)) << c.what << " at " << i;
    }
  }
}

TEST(NormalizeClipLevel, RoundsHalvesAwayFromZero) {
  // A peak of 12800 sets the gain to 32000 / 12800 = 2.5 exactly.
  std::vector<std::int16_t> in(1000, 1);
  in[0] = 12800;
  in[1] = -1;
  in[2] = 3;
  auto out = normalize_clip_level(in);
  EXPECT_EQ(out[0], 32000);
  EXPECT_EQ(out[1], -3);
  EXPECT_EQ(out[2], 8);
  EXPECT_EQ(out[3], 3);
}

TEST(WriteWav, HeaderFieldsAndSamples) {
  auto empty = write_wav({});
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(u32_at(empty, 4), 36u);
  EXPECT_EQ(u32_at(empty, 40), 0u);

  std::vector<std::int16_t> samples(320);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 100 - 16000);
  auto wav = write_wav(samples);
  ASSERT_EQ(wav.size(), 684u);
  EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
  EXPECT_EQ(u32_at(wav, 4), 676u);
  EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(u32_at(wav, 16), 16u);
  EXPECT_EQ(u16_at(wav, 20), 1);
  EXPECT_EQ(u16_at(wav, 22), 1);
  EXPECT_EQ(u32_at(wav, 24), 16000u);
  EXPECT_EQ(u32_at(wav, 28), 32000u);
  EXPECT_EQ(u16_at(wav, 32), 2);
  EXPECT_EQ(u16_at(wav, 34), 16);
  EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
  EXPECT_EQ(u32_at(wav, 40), 640u);
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(static_cast<std::int16_t>(u16_at(wav, 44 + 2 * i)), samples[i]) << i;
}

}  // namespace
}  // namespace orvex::radio
