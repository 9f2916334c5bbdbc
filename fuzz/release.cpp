// A release's signature file, its version and base64 texts.
#include "fuzz_target.h"
#include "base/base64.h"
#include "selfupdate/release_signature.h"
#include "selfupdate/semver.h"

namespace {
// The public key of the seed corpus's signer (libsodium seed of 32 bytes of 7).
constexpr std::string_view kKey = "6kpsY+KcUgq+9VB7Ey7F+ZVHdq6+vnuSQh7qaRRG0iw=";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = orvex::fuzz::text_of(data, size);
  (void)orvex::selfupdate::verify_release_signature("orvex-launcher.AppImage", kKey, text);
  (void)orvex::decode_base64_strict(text);
  auto line = text.substr(0, text.find('\n'));
  if (auto v = orvex::selfupdate::parse_semver(line)) (void)orvex::selfupdate::is_newer_version(line, "1.0.0");
  return 0;
}
