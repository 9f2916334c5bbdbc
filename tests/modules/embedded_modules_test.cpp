#include "embedded/windows_modules.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "teamspeak/shared/plugin_version.h"

namespace orvex::modules {
namespace {

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedModules, BytesEqualTheBuiltFiles) {
  auto radio = radio_plugin_module();
  auto eden = eden_extension_module();
  EXPECT_EQ(std::vector<std::uint8_t>(radio.begin(), radio.end()), read_file(ORVEX_BUILT_RADIO_PLUGIN));
  EXPECT_EQ(std::vector<std::uint8_t>(eden.begin(), eden.end()), read_file(ORVEX_BUILT_EDEN_EXTENSION));
  EXPECT_TRUE(std::string_view(ORVEX_BUILT_RADIO_PLUGIN).ends_with(kRadioPluginFileName));
  EXPECT_TRUE(std::string_view(ORVEX_BUILT_EDEN_EXTENSION).ends_with(kEdenExtensionFileName));
  ASSERT_GT(radio.size(), 2u);
  EXPECT_EQ(radio[0], 'M');
  EXPECT_EQ(radio[1], 'Z');
}

TEST(EmbeddedModules, RadioPluginCarriesItsVersion) {
  EXPECT_EQ(radio::read_radio_plugin_version(radio_plugin_module()), (radio::PluginVersion{0, 2, 0}));
}

}  // namespace
}  // namespace orvex::modules
