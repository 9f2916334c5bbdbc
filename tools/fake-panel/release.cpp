#include "release.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace {

struct TestKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  TestKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium couldn't start");
    // A fixed seed: the key is the same at every run, so a test build needs it only once.
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(0xa0 + i);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  }
};

const TestKey& key() {
  static const TestKey k;
  return k;
}

std::string base64(const unsigned char* data, size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

}  // namespace

std::string test_release_key() { return base64(key().pk.data(), key().pk.size()); }

nlohmann::json publish_test_release(orvex::testing::FakePanel& panel, const std::string& version) {
  const std::string name = "orvex-launcher.AppImage";
  // An ELF header's first bytes, then filler: enough for the launcher's checks, not a program.
  std::string bytes = "\x7f" "ELF";
  for (size_t i = bytes.size(); i < 64 * 1024; ++i) bytes.push_back(static_cast<char>(i * 31 % 251));
  const std::string digest = sha256_hex(bytes);
  const std::string message = "orvex-launcher-v1 " + name + "\n" + version + "\n" + digest + "\n";
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       key().sk.data());
  const std::string path = "/releases/" + version + "/" + name;
  orvex::testing::RouteScript script;
  script.status = 200;
  script.body = bytes;
  script.content_type = "application/octet-stream";
  panel.script_path("GET", path, script);
  return {{"version", version},
          {"page", "/download"},
          {"files",
           {{{"kind", "appimage"},
             {"name", name},
             {"url", path},
             {"version", version},
             {"size", bytes.size()},
             {"sha256", digest},
             {"signature", message + base64(sig.data(), sig.size()) + "\n"}}}}};
}
