#pragma once
// A hash of outside text for tables keyed by it. std::hash is the same in every run, so names
// chosen to share a hash (whole, or the low bits a table slots by) can be sent to turn a table's
// lookups into a walk through all of them; this one is SipHash-2-4 (libsodium's) under a key
// drawn at random once a run, which such names can't be aimed at.

#include <cstdint>
#include <string_view>

namespace orvex {

// SipHash-2-4 of `s` under the 128-bit key `k0`, `k1`.
uint64_t siphash24(std::string_view s, uint64_t k0, uint64_t k1);

// SipHash-2-4 of `s` under this run's random key.
uint64_t keyed_hash(std::string_view s);

}  // namespace orvex
