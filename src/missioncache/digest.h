#pragma once
// SHA-256 fed in pieces, for files hashed while they are read or written.

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace orvex::missions {

class Sha256Stream {
 public:
  Sha256Stream();
  void update(std::string_view bytes);
  // Lower-case hexadecimal; the stream is finished afterwards.
  std::string hex();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

}  // namespace orvex::missions
