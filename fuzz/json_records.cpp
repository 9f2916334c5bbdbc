// The strict JSON layer and the small records read from it.
#include <map>
#include <string>

#include "base/json.h"
#include "fuzz_target.h"
#include "settings/player.h"
#include "state/join_link_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = orvex::fuzz::text_of(data, size);
  auto value = orvex::json::parse(text);
  // A text read within a small size limit reads the same without it.
  auto small = orvex::json::parse(text, orvex::json::kMaxDepth, 4096);
  if (small && (!value || *orvex::json::to_json(*small) != *orvex::json::to_json(*value))) __builtin_trap();
  // A map of texts (the sign-in file's) reads the same straight from the text as through values.
  using Texts = std::map<std::string, std::string>;
  auto streamed = orvex::json::parse_streamed<Texts>(text);
  Texts through_values;
  bool read = value && orvex::json::read(*value, through_values);
  if (streamed.has_value() != read || (read && *streamed != through_values)) __builtin_trap();
  // A refusal quotes what it read without showing anything that would turn the message around.
  if (!streamed && orvex::fuzz::shows_bidi_control(streamed.error().full_text())) __builtin_trap();
  if (!value) return 0;
  orvex::JoinLink link;
  (void)orvex::read_join_link(*value, link);
  (void)orvex::read_settings_player(*value);
  return 0;
}
