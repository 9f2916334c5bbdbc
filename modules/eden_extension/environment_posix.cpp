#include <cstdlib>

#include "base/text.h"
#include "eden_extension/environment.h"

namespace orvex::eden_extension {

EnvValue read_orvex_eden() {
  const char* value = std::getenv("ORVEX_EDEN");
  if (!value) return {};
  std::string text(value);
  bool valid = orvex::is_valid_utf8(text);
  return EnvValue{true, valid, valid ? std::move(text) : std::string()};
}

}  // namespace orvex::eden_extension
