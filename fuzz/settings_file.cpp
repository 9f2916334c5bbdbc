// Loading the settings file: whatever it holds, reading it never fails hard, the file's reader
// (straight into the record) agrees with the record's reader of parsed values, and settings it
// accepts are written back in a form it accepts again.
#include <cstdlib>

#include "base/json.h"
#include "fuzz_target.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = orvex::fuzz::text_of(data, size);
  auto streamed = orvex::json::parse_streamed<orvex::Settings>(input);
  auto value = orvex::json::parse(input);
  auto settings = value ? orvex::read_settings(*value) : orvex::Result<orvex::Settings>(orvex::fail("not JSON"));
  if (streamed.has_value() != settings.has_value()) std::abort();
  if (!settings) return 0;
  if (*streamed != *settings) std::abort();
  auto text = orvex::settings_file_text(*settings);
  if (!text) return 0;
  auto again = orvex::json::parse_streamed<orvex::Settings>(*text);
  if (!again || *again != *settings) std::abort();
  return 0;
}
