#pragma once
// The plug-in's memory of the player's transmitted voice: armed until a point in time, the last
// 15 s of transmitted frames with their capture times, already at 16 kHz mono.

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace orvex::radio_plugin {

inline constexpr std::uint64_t kHeldWindowMs = 15000;
inline constexpr std::uint64_t kMaxArmSeconds = 30;

// 48 kHz interleaved frames to 16 kHz mono: channels averaged, then each run of three samples
// averaged (a short low-pass before dropping two of three). A last run of one or two samples
// gives one sample of its own, so no voice is lost at a frame's end.
std::vector<std::int16_t> downmix_to_16k(const std::int16_t* samples, int sample_count, int channels);

struct Cut {
  std::vector<std::int16_t> samples;
  std::uint64_t frames = 0;
};

struct RingStatus {
  bool armed = false;
  std::uint64_t held_ms = 0;
};

// Shared by TeamSpeak's audio thread and the link's thread.
class VoiceRing {
 public:
  // Armed until now + max(1, min(seconds, 30)) s.
  void arm(std::uint64_t now_ms, std::uint64_t seconds);
  void disarm();

  // One captured frame; `transmitted` tells whether the client sends it.
  void on_frame(std::uint64_t capture_ms, const std::int16_t* samples, int sample_count, int channels,
                bool transmitted);

  // Frames captured within [from, to], in capture order.
  Cut cut(std::uint64_t from, std::uint64_t to) const;
  RingStatus status(std::uint64_t now_ms) const;

 private:
  struct Frame {
    std::uint64_t capture_ms;
    std::vector<std::int16_t> samples;
  };
  mutable std::mutex mutex_;
  std::uint64_t armed_until_ = 0;
  std::deque<Frame> frames_;
  std::uint64_t held_samples_ = 0;
  std::uint64_t newest_ms_ = 0;
};

}  // namespace orvex::radio_plugin
