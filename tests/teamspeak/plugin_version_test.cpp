#include "teamspeak/shared/plugin_version.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvex::radio {
namespace {

std::optional<PluginVersion> read(const std::string& bytes) {
  return read_radio_plugin_version(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string module_with(const std::string& text) {
  return std::string("MZ\x90\0junk", 8) + "ORVEX-RADIO-VERSION=" + text + std::string(1, '\0') + "tail";
}

TEST(ReadRadioPluginVersion, VersionTexts) {
  struct Case {
    std::string text;
    std::optional<PluginVersion> want;
  };
  const Case cases[] = {
      {"0.2.0", PluginVersion{0, 2, 0}},
      {"1.2.3.4", PluginVersion{1, 2, 3}},
      {"+1.2.3", PluginVersion{1, 2, 3}},
      {"18446744073709551615.0.1", PluginVersion{UINT64_MAX, 0, 1}},
      {"18446744073709551616.0.1", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.-2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"", std::nullopt},
      {"1.2.\xff", std::nullopt},
      {"1.2.3." + std::string(31 - 6, 'a'), PluginVersion{1, 2, 3}},  // 31 bytes
      {"1.2.3." + std::string(32 - 6, 'a'), std::nullopt},            // 32 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(read(module_with(c.text)), c.want) << c.text;
}

TEST(ReadRadioPluginVersion, MarkerPlacement) {
  EXPECT_EQ(read(""), std::nullopt);
  EXPECT_EQ(read("ORVEX-RADIO-VERSION"), std::nullopt);
  EXPECT_EQ(read("no marker here at all, just bytes"), std::nullopt);
  // No zero byte before the data ends.
  EXPECT_EQ(read("ORVEX-RADIO-VERSION=1.2.3"), std::nullopt);
  // Only the first marker counts.
  EXPECT_EQ(read(module_with("x.y.z") + module_with("1.2.3")), std::nullopt);
  EXPECT_EQ(read(std::string("ORVEX-RADIO-VERSION=1.0.0\0", 26)), (PluginVersion{1, 0, 0}));
}

TEST(ReadRadioPluginVersion, TheConstantAndItsMarkerAgree) {
  EXPECT_EQ(std::string(kRadioVersionMarker), "ORVEX-RADIO-VERSION=0.2.0");
  EXPECT_EQ(read(std::string(kRadioVersionMarker, sizeof kRadioVersionMarker)), (PluginVersion{0, 2, 0}));
  EXPECT_LT((PluginVersion{0, 1, 9}), (PluginVersion{0, 2, 0}));
  EXPECT_GT((PluginVersion{0, 3, 0}), (PluginVersion{0, 2, 0}));
}

}  // namespace
}  // namespace orvex::radio
