#include "radio_plugin/core/voice_ring.h"

#include <algorithm>
#include <cmath>

namespace orvex::radio_plugin {

std::vector<std::int16_t> downmix_to_16k(const std::int16_t* samples, int sample_count, int channels) {
  std::vector<std::int16_t> out;
  if (!samples || sample_count <= 0 || channels <= 0) return out;
  out.reserve(static_cast<std::size_t>(sample_count + 2) / 3);
  for (int start = 0; start < sample_count; start += 3) {
    int run = std::min(3, sample_count - start);
    long long sum = 0;
    for (int i = start; i < start + run; ++i)
      for (int c = 0; c < channels; ++c) sum += samples[static_cast<std::size_t>(i) * channels + c];
    double mean = static_cast<double>(sum) / (static_cast<double>(run) * channels);
    out.push_back(static_cast<std::int16_t>(std::lround(mean)));
  }
  return out;
}

void VoiceRing::arm(std::uint64_t now_ms, std::uint64_t seconds) {
  std::uint64_t s = std::max<std::uint64_t>(1, std::min(seconds, kMaxArmSeconds));
  std::lock_guard lock(mutex_);
  armed_until_ = now_ms + s * 1000;
}

void VoiceRing::disarm() {
  std::lock_guard lock(mutex_);
  armed_until_ = 0;
  frames_.clear();
  held_samples_ = 0;
  newest_ms_ = 0;
}

void VoiceRing::on_frame(std::uint64_t capture_ms, const std::int16_t* samples, int sample_count,
                         int channels, bool transmitted) {
  std::vector<std::int16_t> converted;
  if (transmitted) converted = downmix_to_16k(samples, sample_count, channels);  // outside the lock
  std::lock_guard lock(mutex_);
  if (capture_ms >= armed_until_) {
    frames_.clear();
    held_samples_ = 0;
    newest_ms_ = 0;
    return;
  }
  if (!transmitted) return;
  held_samples_ += converted.size();
  frames_.push_back(Frame{capture_ms, std::move(converted)});
  newest_ms_ = std::max(newest_ms_, capture_ms);
  while (!frames_.empty() && frames_.front().capture_ms + kHeldWindowMs < newest_ms_) {
    held_samples_ -= frames_.front().samples.size();
    frames_.pop_front();
  }
}

Cut VoiceRing::cut(std::uint64_t from, std::uint64_t to) const {
  Cut out;
  std::lock_guard lock(mutex_);
  for (const auto& f : frames_) {
    if (f.capture_ms < from || f.capture_ms > to) continue;
    out.samples.insert(out.samples.end(), f.samples.begin(), f.samples.end());
    ++out.frames;
  }
  return out;
}

RingStatus VoiceRing::status(std::uint64_t now_ms) const {
  std::lock_guard lock(mutex_);
  return RingStatus{now_ms < armed_until_, held_samples_ * 1000 / 16000};
}

}  // namespace orvex::radio_plugin
