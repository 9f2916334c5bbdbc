#include "teamspeak/shared/clip_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvex::radio {
namespace {

constexpr double kTargetDbfs = -20.0;
constexpr double kMaxGain = 31.622776601683793;  // +30 dB
constexpr double kPeakCeiling = 32000.0;

// Writes little-endian fields into a buffer sized up front.
struct Writer {
  std::uint8_t* at;
  void u16(std::uint16_t v) {
    *at++ = static_cast<std::uint8_t>(v);
    *at++ = static_cast<std::uint8_t>(v >> 8);
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void tag(const char (&t)[5]) {
    std::memcpy(at, t, 4);
    at += 4;
  }
};

}  // namespace

std::vector<std::int16_t> normalize_clip_level(std::span<const std::int16_t> samples) {
  if (samples.empty()) return {};
  double sum = 0;
  double peak = 0;
  for (std::int16_t s : samples) {
    double v = s;
    sum += v * v;
    peak = std::max(peak, std::fabs(v));
  }
  double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  double level = 20.0 * std::log10(std::max(rms, 1.0) / 32768.0);
  if (peak == 0) peak = 1;
  double towards_target = std::pow(10.0, (kTargetDbfs - level) / 20.0);
  double gain = std::max(1.0, std::min(kPeakCeiling / peak, std::min(towards_target, kMaxGain)));

  std::vector<std::int16_t> out;
  out.reserve(samples.size());
  for (std::int16_t s : samples) {
    double v = std::round(static_cast<double>(s) * gain);  // halves away from zero
    out.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
  }
  return out;
}

std::vector<std::uint8_t> write_wav(std::span<const std::int16_t> samples) {
  auto data_size = static_cast<std::uint32_t>(2 * samples.size());
  std::vector<std::uint8_t> out(44 + std::size_t{data_size});
  Writer w{out.data()};
  w.tag("RIFF");
  w.u32(36 + data_size);
  w.tag("WAVE");
  w.tag("fmt ");
  w.u32(16);
  w.u16(1);  // integer PCM
  w.u16(1);  // one channel
  w.u32(kClipSampleRate);
  w.u32(kClipSampleRate * 2);
  w.u16(2);
  w.u16(16);
  w.tag("data");
  w.u32(data_size);
  for (std::int16_t s : samples) w.u16(static_cast<std::uint16_t>(s));
  return out;
}

}  // namespace orvex::radio
