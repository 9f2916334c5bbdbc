#pragma once
// Chooses how many files download at once (1, 2, 4, 6, 8 or 10) from one measured rate at a
// time: climbs while a step up pays, then holds the best count and now and then probes.
// No threads, no clock, no I/O.

#include <cstdint>

namespace orvex {

struct StreamTuner {
  enum class Mode { climb, settled, probe, fixed };

  StreamTuner(unsigned start, bool fixed);

  unsigned current;
  unsigned best;
  double best_rate = 0;  // bytes per second credited to `best`
  Mode mode;
  bool probing_up = false;
  uint32_t samples = 0;
  uint32_t low_streak = 0;
  bool used = false;  // a rate was taken
};

// Feeds one rate (bytes per second) and returns the count to use next.
unsigned tune_streams(StreamTuner& tuner, double rate);

unsigned streams_up(unsigned c);
unsigned streams_down(unsigned c);

}  // namespace orvex
