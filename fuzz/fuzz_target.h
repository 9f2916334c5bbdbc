#pragma once
// Every fuzz target defines this one entry; libFuzzer calls it, and so does the replay driver
// that runs the seed corpora as regression tests in the g++ builds.
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace orvex::fuzz {
inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
}  // namespace orvex::fuzz
