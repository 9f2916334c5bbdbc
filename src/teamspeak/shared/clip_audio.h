#pragma once
// A radio call's samples (16 kHz, one channel) brought to a steady level and wrapped as WAV.

#include <cstdint>
#include <span>
#include <vector>

namespace orvex::radio {

inline constexpr int kClipSampleRate = 16000;

// Raises a clip towards -20 dBFS by at most +30 dB, never makes it quieter and keeps its
// loudest sample at or below 32000.
std::vector<std::int16_t> normalize_clip_level(std::span<const std::int16_t> samples);

// A 44-byte PCM header (16 kHz, mono, 16 bit) followed by the samples, little-endian.
std::vector<std::uint8_t> write_wav(std::span<const std::int16_t> samples);

}  // namespace orvex::radio
