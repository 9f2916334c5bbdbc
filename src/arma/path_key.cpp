#include "arma/path_key.h"

#include <cstdlib>

#include "base/text.h"

namespace orvex {

std::string path_key(std::string_view path) {
  std::string key(path);
  if (!contains_nul(path)) {
    if (char* real = ::realpath(key.c_str(), nullptr)) {
      key = real;
      std::free(real);
    }
  }
  key = utf8_lossy(key);
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace orvex
