#include "base/keyed_hash.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace orvex {
namespace {

using Key = std::array<unsigned char, crypto_shorthash_siphash24_KEYBYTES>;

void store_le(unsigned char* p, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t load_le(const unsigned char* p) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

uint64_t hash_with(std::string_view s, const Key& key) {
  unsigned char out[crypto_shorthash_siphash24_BYTES];
  crypto_shorthash_siphash24(out, reinterpret_cast<const unsigned char*>(s.data()), s.size(), key.data());
  return load_le(out);
}

Key run_key() {
  // Without a random source there is no key worth having; libsodium fails only where the kernel has none.
  if (sodium_init() < 0) std::abort();
  Key key;
  randombytes_buf(key.data(), key.size());
  return key;
}

}  // namespace

uint64_t siphash24(std::string_view s, uint64_t k0, uint64_t k1) {
  Key key;
  store_le(key.data(), k0);
  store_le(key.data() + 8, k1);
  return hash_with(s, key);
}

uint64_t keyed_hash(std::string_view s) {
  static const Key key = run_key();
  return hash_with(s, key);
}

}  // namespace orvex
