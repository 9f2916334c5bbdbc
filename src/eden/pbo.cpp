#include "eden/pbo.h"

#include <openssl/evp.h>

#include <cstdint>

namespace orvex {
namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_string(std::string& out, std::string_view s) {
  out.append(s);
  out.push_back('\0');
}

}  // namespace

std::string build_pbo(std::string_view prefix, const std::vector<AddonFile>& files) {
  std::string out;
  out.push_back('\0');
  out.append("sreV");
  for (int i = 0; i < 4; ++i) put_u32(out, 0);
  put_string(out, "prefix");
  put_string(out, prefix);
  out.push_back('\0');
  for (const auto& f : files) {
    std::string name = f.name;
    for (auto& c : name)
      if (c == '/') c = '\\';
    put_string(out, name);
    auto size = static_cast<uint32_t>(f.bytes.size());
    put_u32(out, 0);
    put_u32(out, size);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, size);
  }
  out.append(21, '\0');
  for (const auto& f : files) out.append(f.bytes);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(out.data(), out.size(), digest, &digest_size, EVP_sha1(), nullptr);
  out.push_back('\0');
  out.append(reinterpret_cast<const char*>(digest), digest_size);
  return out;
}

}  // namespace orvex
