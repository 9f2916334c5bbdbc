#include "selfupdate/release_signature.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/base64.h"
#include "signing.h"

namespace orvex::selfupdate {
namespace {

using testing::TestSigner;
using testing::to_base64;

constexpr std::string_view kName = "orvex-launcher.AppImage";
const std::string kDigest(64, 'a');
const std::string kDigestUpper(64, 'A');

// The signed four lines with parts replaced.
struct Parts {
  std::string first = fmt::format("orvex-launcher-v1 {}", kName);
  std::string version = "1.2.0";
  std::string digest = kDigest;
  std::string signature;
};

std::string text_of(const Parts& p, std::string_view sep = "\n") {
  return fmt::format("{}{}{}{}{}{}{}", p.first, sep, p.version, sep, p.digest, sep, p.signature);
}

class ReleaseSignature : public ::testing::Test {
 protected:
  Parts signed_parts(std::string_view version = "1.2.0", std::string_view digest_signed = "") const {
    Parts p;
    p.version = version;
    std::string d = digest_signed.empty() ? kDigest : std::string(digest_signed);
    p.signature = to_base64(signer.raw_sign(fmt::format("orvex-launcher-v1 {}\n{}\n{}\n", kName, version, d)));
    return p;
  }
  TestSigner signer;
  std::string key = signer.public_key();
};

TEST_F(ReleaseSignature, AcceptsTheLayoutsASignerMayWrite) {
  Parts p = signed_parts();
  const std::string good = text_of(p);
  const std::string layouts[] = {
      good,
      good + "\n",
      "\n\n" + good,
      text_of(p, "\n\n \t\n"),
      text_of(p, "\r\n") + "\r\n",
      fmt::format("  {}\t\n\t{} \n {}\n{}  ", p.first, p.version, p.digest, p.signature),
      good + "\nanything at all\nmore",
      fmt::format("{}\n{}\n{}\n{}", p.first, p.version, kDigestUpper, p.signature),
  };
  for (const auto& text : layouts) {
    SCOPED_TRACE(text);
    auto r = verify_release_signature(kName, key, text);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->version.text(), "1.2.0");
    EXPECT_EQ(r->sha256, kDigest);
  }
}

TEST_F(ReleaseSignature, BuildMetadataIsSignedAndReturned) {
  auto r = verify_release_signature(kName, key, text_of(signed_parts("1.2.0+build.7")));
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->version.text(), "1.2.0+build.7");
  EXPECT_EQ(r->version.build.size(), 2u);
}

TEST_F(ReleaseSignature, RefusesMalformedTexts) {
  const Parts good = signed_parts();
  auto with = [&](auto change) {
    Parts p = good;
    change(p);
    return text_of(p);
  };
  std::string sig_bytes = *decode_base64_strict(good.signature);
  const std::string not_for = fmt::format("not a signature for {}", kName);
  struct Case {
    std::string label;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", not_for},
      {"blank only", " \n\r\n\t", not_for},
      {"name case", with([](Parts& p) { p.first = "orvex-launcher-v1 orvex-launcher.appimage"; }), not_for},
      {"other file", with([](Parts& p) { p.first = "orvex-launcher-v1 orvex-launcher.pkg.tar.zst"; }), not_for},
      {"tag", with([](Parts& p) { p.first = "orvex-launcher-v2 orvex-launcher.AppImage"; }), not_for},
      {"bom", "\xef\xbb\xbf" + text_of(good), not_for},
      {"v version", with([](Parts& p) { p.version = "v1.2.0"; }),
       "bad version in the signature: unexpected character 'v' while parsing major version number"},
      {"two numbers", with([](Parts& p) { p.version = "1.2"; }),
       "bad version in the signature: unexpected end of input while parsing minor version number"},
      {"only a first line", good.first, "bad version in the signature: empty string, expected a semver version"},
      {"63 digits", with([](Parts& p) { p.digest.pop_back(); }), "bad SHA-256 in the signature"},
      {"65 digits", with([](Parts& p) { p.digest += "a"; }), "bad SHA-256 in the signature"},
      {"not hex", with([](Parts& p) { p.digest[5] = 'g'; }), "bad SHA-256 in the signature"},
      {"no padding", with([](Parts& p) { p.signature.resize(p.signature.size() - 2); }),
       "bad signature encoding: Invalid padding"},
      {"three lines", fmt::format("{}\n{}\n{}\n", good.first, good.version, good.digest),
       "signature must be 64 bytes"},
      {"63 bytes", with([&](Parts& p) { p.signature = to_base64(sig_bytes.substr(0, 63)); }),
       "signature must be 64 bytes"},
      {"65 bytes", with([&](Parts& p) { p.signature = to_base64(sig_bytes + "x"); }),
       "signature must be 64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = verify_release_signature(kName, key, c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), c.error);
  }
}

TEST_F(ReleaseSignature, RefusesWhatTheKeyDidNotSign) {
  const Parts good = signed_parts();
  const std::string sig = *decode_base64_strict(good.signature);
  // S + L is the same scalar written unreduced.
  static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  std::string unreduced = sig;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = static_cast<unsigned char>(unreduced[32 + i]) + kOrder[i] + carry;
    unreduced[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  Parts non_canonical = good;
  non_canonical.signature = to_base64(unreduced);

  Parts other_version = good;
  other_version.version = "1.2.1";
  const std::string refused = "the update isn't signed with Orvex's release key";
  const std::pair<std::string, std::string> cases[] = {
      {"other key", text_of(good)},
      {"upper-case digest signed", text_of(signed_parts("1.2.0", kDigestUpper))},
      {"non-canonical S", text_of(non_canonical)},
      {"other version", text_of(other_version)},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    auto r = verify_release_signature(kName, label == "other key" ? TestSigner(9).public_key() : key, text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), refused);
    EXPECT_EQ(r.error().chain().size(), 1u);
  }
}

TEST_F(ReleaseSignature, ChecksTheReleaseKey) {
  const std::string text = text_of(signed_parts());
  // y = 2 gives no x on the curve; y = p is not below the prime; y = 1 with the sign bit is a
  // negative zero.
  std::string no_point(32, '\0');
  no_point[0] = 2;
  std::string prime(32, '\xff');
  prime[0] = '\xed';
  prime[31] = '\x7f';
  std::string negative_zero(32, '\0');
  negative_zero[0] = 1;
  negative_zero[31] = '\x80';
  struct Case {
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"", "release key must be 32 bytes"},
      {"   ", "release key must be 32 bytes"},
      {key.substr(0, key.size() - 1), "bad release key: Invalid padding"},
      {to_base64(std::string(31, 'k')), "release key must be 32 bytes"},
      {to_base64(no_point), "bad release key: the encoding is not a point of the curve"},
      {to_base64(prime), "bad release key: the y coordinate is not below the field prime"},
      {to_base64(negative_zero), "bad release key: x is zero but its sign bit is set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = verify_release_signature(kName, c.key, text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), c.error);
  }
  // A key of small order decodes, and the strict check refuses every signature under it.
  std::string neutral(32, '\0');
  neutral[0] = 1;
  auto small = verify_release_signature(kName, to_base64(neutral), text);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().full_text(), "the update isn't signed with Orvex's release key");
  // Blanks around the key text are trimmed.
  EXPECT_TRUE(verify_release_signature(kName, " \t" + key + "\n", text));
}

TEST(ReleaseKey, MissingMeansBlank) {
  EXPECT_TRUE(release_key_missing(""));
  EXPECT_TRUE(release_key_missing(" \t\n"));
  EXPECT_FALSE(release_key_missing("AAAA"));
}

}  // namespace
}  // namespace orvex::selfupdate
