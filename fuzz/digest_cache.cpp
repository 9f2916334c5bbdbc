// A mod folder's digest cache, ".orvex-sync.json": whatever another program left there.
#include "fuzz_target.h"
#include "sync/local_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cache = orvex::read_local_cache(orvex::fuzz::text_of(data, size));
  if (!cache) return 0;
  // What is read is written and read back as the same cache, and written the same again.
  auto text = orvex::local_cache_text(*cache);
  if (!text) return 0;
  auto back = orvex::read_local_cache(*text);
  if (!back || *back != *cache) __builtin_trap();
  auto again = orvex::local_cache_text(*back);
  if (!again || *again != *text) __builtin_trap();
  return 0;
}
