// Loading the settings file: whatever it holds, reading it never fails hard, and settings it
// accepts are written back in a form it accepts again.
#include <cstdlib>

#include "base/json.h"
#include "fuzz_target.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = orvex::json::parse(orvex::fuzz::text_of(data, size));
  if (!value) return 0;
  auto settings = orvex::read_settings(*value);
  if (!settings) return 0;
  auto text = orvex::settings_file_text(*settings);
  if (!text) return 0;
  auto again = orvex::json::parse(*text);
  if (!again || !orvex::read_settings(*again)) std::abort();
  return 0;
}
