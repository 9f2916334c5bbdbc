#include "base/keyed_hash.h"

#include <sys/random.h>

#include <bit>
#include <chrono>
#include <cstring>

namespace orvex {

namespace {

struct Key {
  uint64_t k0, k1;
};

Key run_key() {
  uint64_t words[2] = {};
  auto* bytes = reinterpret_cast<unsigned char*>(words);
  size_t got = 0;
  while (got < sizeof words) {
    ssize_t n = ::getrandom(bytes + got, sizeof words - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Where the kernel gives nothing, a key nobody outside sees is still better than none.
  if (got < sizeof words) {
    words[0] ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    words[1] ^= reinterpret_cast<uintptr_t>(&got);
  }
  return {words[0], words[1]};
}

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

uint64_t load_le(const char* p, size_t n) {
  uint64_t m = 0;
  for (size_t i = 0; i < n; ++i) m |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return m;
}

}  // namespace

uint64_t siphash24(std::string_view s, uint64_t k0, uint64_t k1) {
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  const size_t whole = s.size() & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = load_le(s.data() + i, 8);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  uint64_t last = load_le(s.data() + whole, s.size() - whole) | (static_cast<uint64_t>(s.size()) << 56);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t keyed_hash(std::string_view s) {
  static const Key key = run_key();
  return siphash24(s, key.k0, key.k1);
}

}  // namespace orvex
