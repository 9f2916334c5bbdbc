#include "base/shell_api.h"

namespace orvex {

std::string command_error_json(std::string_view kind, std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("kind");
  w.string(kind);
  w.key("message");
  w.string(message);
  w.end_object();
  return w.take();
}

}  // namespace orvex
