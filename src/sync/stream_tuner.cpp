#include "sync/stream_tuner.h"

namespace orvex {

namespace {

constexpr double kBetter = 1.08;
constexpr double kLow = 0.75;
constexpr uint32_t kProbeAfter = 20;
constexpr unsigned kTop = 10;

void settle(StreamTuner& t) {
  t.mode = StreamTuner::Mode::settled;
  t.samples = 0;
  t.low_streak = 0;
}

void probe_down(StreamTuner& t) {
  if (t.best > kTop) {
    t.current = kTop;
  } else if (t.best >= 2) {
    t.current = streams_down(t.best);
  } else {
    t.current = t.best;
    settle(t);
    return;
  }
  t.mode = StreamTuner::Mode::probe;
  t.probing_up = false;
}

void probe_up(StreamTuner& t) {
  if (streams_up(t.best) == t.best) {
    probe_down(t);
    return;
  }
  t.current = streams_up(t.best);
  t.mode = StreamTuner::Mode::probe;
  t.probing_up = true;
}

// Takes the next step up while climbing, or settles at the top.
void climb_on(StreamTuner& t) {
  if (streams_up(t.current) == t.current) {
    settle(t);
  } else {
    t.current = streams_up(t.current);
    t.mode = StreamTuner::Mode::climb;
  }
}

}  // namespace

StreamTuner::StreamTuner(unsigned start, bool fixed)
    : current(start), best(start), mode(fixed ? Mode::fixed : Mode::climb) {}

unsigned streams_up(unsigned c) {
  if (c == 0) return 1;
  if (c == 1) return 2;
  if (c <= 3) return 4;
  if (c <= 5) return 6;
  if (c <= 7) return 8;
  if (c <= 10) return 10;
  return c;
}

unsigned streams_down(unsigned c) {
  if (c > 10) return 10;
  if (c >= 9) return 8;
  if (c >= 7) return 6;
  if (c >= 5) return 4;
  if (c >= 3) return 2;
  return 1;
}

unsigned tune_streams(StreamTuner& t, double r) {
  if (t.mode == StreamTuner::Mode::fixed) return t.current;
  t.used = true;
  const double threshold = kBetter * t.best_rate;
  switch (t.mode) {
    case StreamTuner::Mode::climb:
      if (t.best_rate == 0 || r > threshold) {
        t.best = t.current;
        t.best_rate = r;
        climb_on(t);
      } else {
        t.current = t.best;
        settle(t);
      }
      break;
    case StreamTuner::Mode::settled:
      if (r < kLow * t.best_rate) {
        if (t.low_streak >= 1) {
          t.best_rate = r;
          probe_up(t);
          break;
        }
        t.low_streak = 1;
      } else {
        t.best_rate = (r + t.best_rate) * 0.5;
        t.low_streak = 0;
      }
      t.samples += 1;
      if (t.samples >= kProbeAfter) probe_up(t);
      break;
    case StreamTuner::Mode::probe:
      if (r > threshold) {
        t.best = t.current;
        t.best_rate = r;
        if (t.probing_up) climb_on(t);
        else settle(t);
      } else if (t.probing_up) {
        probe_down(t);
      } else {
        t.current = t.best;
        settle(t);
      }
      break;
    case StreamTuner::Mode::fixed: break;
  }
  return t.current;
}

}  // namespace orvex
