// The stream tuner's steps, the worked run and its edges.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sync/stream_tuner.h"

namespace orvex {
namespace {

using Mode = StreamTuner::Mode;

TEST(StreamTuner, Ladder) {
  const unsigned up[] = {1, 2, 4, 4, 6, 6, 8, 8, 10, 10, 10, 11};
  for (unsigned c = 0; c <= 11; ++c) EXPECT_EQ(streams_up(c), up[c]) << c;
  const unsigned down[] = {0, 0, 1, 2, 2, 4, 4, 6, 6, 8, 8, 10};
  for (unsigned c = 2; c <= 11; ++c) EXPECT_EQ(streams_down(c), down[c]) << c;
}

TEST(StreamTuner, WorkedRun) {
  constexpr double MB = 1e6;
  struct Step {
    double rate;
    unsigned current;
    Mode mode;
    unsigned best;
    double best_rate;
    uint32_t samples;
    uint32_t low_streak;
    bool probing_up;  // looked at in probe mode only
  };
  const std::vector<Step> steps = {
      {10 * MB, 2, Mode::climb, 1, 10 * MB, 0, 0, false},   {15 * MB, 4, Mode::climb, 2, 15 * MB, 0, 0, false},
      {16 * MB, 2, Mode::settled, 2, 15 * MB, 0, 0, false}, {17 * MB, 2, Mode::settled, 2, 16 * MB, 1, 0, false},
      {11 * MB, 2, Mode::settled, 2, 16 * MB, 2, 1, false}, {10 * MB, 4, Mode::probe, 2, 10 * MB, 2, 1, true},
      {12 * MB, 6, Mode::climb, 4, 12 * MB, 2, 1, false},
  };
  StreamTuner t(1, false);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(tune_streams(t, steps[i].rate), steps[i].current);
    EXPECT_EQ(t.current, steps[i].current);
    EXPECT_EQ(t.mode, steps[i].mode);
    EXPECT_EQ(t.best, steps[i].best);
    EXPECT_DOUBLE_EQ(t.best_rate, steps[i].best_rate);
    EXPECT_EQ(t.samples, steps[i].samples);
    EXPECT_EQ(t.low_streak, steps[i].low_streak);
    if (t.mode == Mode::probe) {
      EXPECT_EQ(t.probing_up, steps[i].probing_up);
    }
    EXPECT_TRUE(t.used);
  }
}

TEST(StreamTuner, FixedNeverMoves) {
  StreamTuner t(3, true);
  for (double r : {0.0, 1e9, 5.0}) EXPECT_EQ(tune_streams(t, r), 3u);
  EXPECT_FALSE(t.used);
  EXPECT_EQ(t.mode, Mode::fixed);
}

TEST(StreamTuner, FirstSampleAlwaysAcceptedAndThresholdsAreStrict) {
  StreamTuner t(1, false);
  EXPECT_EQ(tune_streams(t, 0), 2u);  // best_rate was 0
  StreamTuner u(1, false);
  tune_streams(u, 100);
  EXPECT_EQ(tune_streams(u, 108), 1u);  // exactly 1.08x is not better
  EXPECT_EQ(u.mode, Mode::settled);
  EXPECT_EQ(tune_streams(u, 75), 1u);  // exactly 0.75x is not low: averaged
  EXPECT_EQ(u.low_streak, 0u);
  EXPECT_DOUBLE_EQ(u.best_rate, 87.5);
}

TEST(StreamTuner, ClimbsToTheTopAndSettles) {
  StreamTuner t(8, false);
  EXPECT_EQ(tune_streams(t, 100), 10u);
  EXPECT_EQ(t.mode, Mode::climb);
  EXPECT_EQ(tune_streams(t, 200), 10u);
  EXPECT_EQ(t.mode, Mode::settled);
  EXPECT_EQ(t.best, 10u);
}

TEST(StreamTuner, SettledAtTheTopProbesDownAndReturns) {
  StreamTuner t(10, false);
  tune_streams(t, 100);  // top reached: settled at 10
  ASSERT_EQ(t.mode, Mode::settled);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(tune_streams(t, 100), 10u);
  EXPECT_EQ(tune_streams(t, 100), 8u);  // the 20th sample
  EXPECT_EQ(t.mode, Mode::probe);
  EXPECT_FALSE(t.probing_up);
  EXPECT_EQ(tune_streams(t, 100), 10u);
  EXPECT_EQ(t.mode, Mode::settled);
  EXPECT_EQ(t.samples, 0u);
}

TEST(StreamTuner, SettledAtOneProbesUpThenCannotProbeDown) {
  StreamTuner t(1, false);
  tune_streams(t, 100);          // current 2
  tune_streams(t, 100);          // not better: back to 1, settled
  ASSERT_EQ(t.current, 1u);
  for (int i = 0; i < 19; ++i) tune_streams(t, 100);
  EXPECT_EQ(tune_streams(t, 100), 2u);
  EXPECT_TRUE(t.probing_up);
  EXPECT_EQ(tune_streams(t, 100), 1u);  // no better; the probe down from 1 can't start
  EXPECT_EQ(t.mode, Mode::settled);
}

TEST(StreamTuner, SingleLowSampleOnlyMarksTheStreak) {
  StreamTuner t(2, false);
  tune_streams(t, 100);
  tune_streams(t, 100);  // settled at 2
  tune_streams(t, 50);
  EXPECT_EQ(t.low_streak, 1u);
  EXPECT_DOUBLE_EQ(t.best_rate, 100);
  tune_streams(t, 100);
  EXPECT_EQ(t.low_streak, 0u);
  EXPECT_DOUBLE_EQ(t.best_rate, 100);
  EXPECT_EQ(t.samples, 2u);
}

}  // namespace
}  // namespace orvex
