#include "arma/path_key.h"

#include <cstdlib>

#include "base/text.h"

namespace orvex {

std::string path_key(const std::filesystem::path& path) {
  std::string key = path.native();
  if (!key.empty() && !contains_nul(key)) {
    if (char* real = ::realpath(key.c_str(), nullptr)) {
      key = real;
      std::free(real);
    }
  }
  key = utf8_lossy(key);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace orvex
