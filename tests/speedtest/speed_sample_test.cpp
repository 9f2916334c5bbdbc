#include <limits>

#include <gtest/gtest.h>

#include "speedtest/speed_test.h"

namespace orvex {
namespace {

TEST(SpeedSampleJson, StreamsThenRate) {
  struct Case {
    SpeedSample sample;
    const char* json;
  } cases[] = {
      {{1, 1234567.5}, R"({"streams":1,"rate":1234567.5})"},
      {{4, 2000000}, R"({"streams":4,"rate":2000000.0})"},
      {{0, 0}, R"({"streams":0,"rate":0.0})"},
      {{2, std::numeric_limits<double>::infinity()}, R"({"streams":2,"rate":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_speed_sample(c.sample), c.json) << c.json;
}

}  // namespace
}  // namespace orvex
