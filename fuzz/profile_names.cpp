// Arma profile folder names: decoding, the names the list keeps, and their order. Each line of
// the input is one folder name.
#include <algorithm>
#include <string>
#include <vector>

#include "arma/profiles.h"
#include "base/text.h"
#include "fuzz_target.h"

namespace {

using namespace orvex;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string percent_encoded(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::text_of(data, size);
  std::vector<arma::Profile> profiles;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view folder = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;

    const std::string decoded = arma::decode_profile_name(folder);
    check(is_valid_utf8(decoded));
    // A decoded name written out byte by byte reads back as itself.
    check(arma::decode_profile_name(percent_encoded(decoded)) == decoded);
    auto name = arma::other_profile_name(folder);
    check(name.has_value() == (!trim(decoded).empty() && !arma::has_control_character(decoded)));
    if (!name) continue;
    check(*name == decoded && name->find('\0') == std::string::npos);
    profiles.push_back({*name, std::string(folder), false});
  }

  auto sorted = profiles;
  arma::sort_profiles_by_name(sorted);
  check(sorted.size() == profiles.size());
  for (const auto& p : profiles) check(std::find(sorted.begin(), sorted.end(), p) != sorted.end());
  // Stable and settled: sorting the sorted list changes nothing.
  auto again = sorted;
  arma::sort_profiles_by_name(again);
  check(again == sorted);
  return 0;
}
