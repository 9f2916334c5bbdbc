// A mod folder's digest cache, ".orvex-sync.json": whatever another program left there.
#include "base/json.h"
#include "fuzz_target.h"
#include "sync/local_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = orvex::fuzz::text_of(data, size);
  auto cache = orvex::read_local_cache(input);
  // Read straight from the text, the cache follows the same rules as through a tree of values.
  auto through_tree = orvex::json::parse_as<orvex::LocalCache>(input);
  if (cache.has_value() != through_tree.has_value()) __builtin_trap();
  if (!cache) return 0;
  if (*cache != *through_tree) __builtin_trap();
  // What is read is written and read back as the same cache, and written the same again.
  auto text = orvex::local_cache_text(*cache);
  if (!text) return 0;
  auto back = orvex::read_local_cache(*text);
  if (!back || *back != *cache) __builtin_trap();
  auto again = orvex::local_cache_text(*back);
  if (!again || *again != *text) __builtin_trap();
  return 0;
}
