// The community address a player types.
#include "api/address.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto address = orvex::normalize_community_address(orvex::fuzz::text_of(data, size));
  // What it accepts it accepts again unchanged.
  if (address) {
    auto again = orvex::normalize_community_address(*address);
    if (!again || *again != *address) __builtin_trap();
  }
  return 0;
}
