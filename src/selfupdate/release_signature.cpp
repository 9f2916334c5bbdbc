#include "selfupdate/release_signature.h"

#include <sodium.h>

#include <array>
#include <fmt/format.h>
#include <vector>

#include "base/text.h"
#include "base/base64.h"

#ifndef ORVEX_RELEASE_KEY
#define ORVEX_RELEASE_KEY ""
#endif

namespace orvex::selfupdate {
namespace {

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The first four non-empty trimmed lines; missing ones are empty.
std::array<std::string_view, 4> signature_lines(std::string_view text) {
  std::array<std::string_view, 4> lines{};
  size_t found = 0;
  size_t pos = 0;
  while (found < lines.size() && pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    if (!line.empty()) lines[found++] = line;
    pos = end + 1;
  }
  return lines;
}

bool is_lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The point decoding of RFC 8032 (5.1.3): y below p, x recoverable, no "negative zero".
Status decode_point(const unsigned char* p) {
  // y >= p = 2^255 - 19: 0x7f, thirty 0xff, then the lowest byte at or above 0xed.
  bool all_ff = (p[31] & 0x7f) == 0x7f;
  for (int i = 1; i < 31 && all_ff; ++i) all_ff = p[i] == 0xff;
  if (all_ff && p[0] >= 0xed) return fail("the y coordinate is not below the field prime");
  // x = 0 holds only for y = 1 and y = p - 1; their encodings may not carry the sign bit.
  if (p[31] & 0x80) {
    bool one = p[0] == 0x01, minus_one = p[0] == 0xec;
    for (int i = 1; i < 31; ++i) {
      one = one && p[i] == 0;
      minus_one = minus_one && p[i] == 0xff;
    }
    one = one && p[31] == 0x80;
    minus_one = minus_one && p[31] == 0xff;
    if (one || minus_one) return fail("x is zero but its sign bit is set");
  }
  // Adding the neutral point decodes the operand and fails when y gives no x on the curve.
  std::array<unsigned char, crypto_core_ed25519_BYTES> neutral{};
  neutral[0] = 1;
  std::array<unsigned char, crypto_core_ed25519_BYTES> sum{};
  if (crypto_core_ed25519_add(sum.data(), p, neutral.data()) != 0)
    return fail("the encoding is not a point of the curve");
  return {};
}

}  // namespace

std::string_view built_in_release_key() { return ORVEX_RELEASE_KEY; }

bool release_key_missing(std::string_view key) { return trim(key).empty(); }

std::string signed_message(std::string_view name, const SemVer& version, std::string_view sha256) {
  return fmt::format("{} {}\n{}\n{}\n", kSignatureTag, name, version.text(), sha256);
}

Result<SignedRelease> verify_release_signature(std::string_view name, std::string_view key,
                                               std::string_view text) {
  const std::string expected_first = fmt::format("{} {}", kSignatureTag, name);
  auto lines = signature_lines(text);

  if (lines[0].empty() || lines[0] != expected_first) return fail(fmt::format("not a signature for {}", name));

  auto version = parse_semver(lines[1]);
  if (!version) return fail(std::move(version.error()).context("bad version in the signature"));

  std::string digest = ascii_lower(lines[2]);
  if (digest.size() != 64 || !is_lower_hex(digest)) return fail("bad SHA-256 in the signature");

  auto signature = decode_base64_strict(lines[3]);
  if (!signature) return fail(std::move(signature.error()).context("bad signature encoding"));
  if (signature->size() != crypto_sign_BYTES) return fail("signature must be 64 bytes");

  auto key_bytes = decode_base64_strict(trim(key));
  if (!key_bytes) return fail(std::move(key_bytes.error()).context("bad release key"));
  if (key_bytes->size() != crypto_sign_PUBLICKEYBYTES) return fail("release key must be 32 bytes");
  if (!sodium_ready()) return fail("the signature library couldn't start");
  const auto* key_data = reinterpret_cast<const unsigned char*>(key_bytes->data());
  if (auto point = decode_point(key_data); !point) return fail(std::move(point.error()).context("bad release key"));

  std::string message = signed_message(name, *version, digest);
  // libsodium's verification is the strict one: S below L, R and A canonical and not of
  // small order, and the recomputed R compared byte for byte.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  key_data) != 0)
    return fail("the update isn't signed with Orvex's release key");
  return SignedRelease{std::move(*version), std::move(digest)};
}

}  // namespace orvex::selfupdate
