#include "base/error.h"

#include <cstring>

namespace orvex {

std::string Error::full_text() const {
  std::string out;
  for (const auto& part : chain_) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

Error errno_error(int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);
  return Error(std::string(msg) + " (os error " + std::to_string(err) + ")");
}

Error errno_error(int err, std::string_view what) {
  return errno_error(err).context(std::string(what));
}

}  // namespace orvex
