#pragma once
// Release signing for tests only: a key pair made from a fixed seed.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace orvex::testing {

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

class TestSigner {
 public:
  explicit TestSigner(unsigned char seed_byte = 7) {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(pk_.data(), sk_.data(), seed.data());
  }

  std::string public_key() const { return to_base64({reinterpret_cast<const char*>(pk_.data()), pk_.size()}); }

  // The 64 raw signature bytes over `message`.
  std::string raw_sign(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk_.data());
    return {reinterpret_cast<const char*>(sig.data()), sig.size()};
  }

  // A signature text in the published form.
  std::string sign(std::string_view name, std::string_view version, std::string_view sha256) const {
    std::string message = fmt::format("orvex-launcher-v1 {}\n{}\n{}\n", name, version, sha256);
    return fmt::format("orvex-launcher-v1 {}\n{}\n{}\n{}\n", name, version, sha256, to_base64(raw_sign(message)));
  }

 private:
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
};

inline std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace orvex::testing
