// Lines of the Eden bridge from both ends: what the game sends the launcher, routed as the
// bridge routes them, and what the launcher sends the game's extension. Both ends read JSON
// alike (one value and nothing after it), and what the launcher writes back reads the same.
#include <memory>
#include <string>

#include "base/json.h"
#include "eden/bridge.h"
#include "eden/channel.h"
#include "eden_extension/core/extension.h"
#include "fuzz_target.h"

namespace {

using orvex::EdenValue;

void check_line(orvex::EdenBridge& bridge, std::string_view line) {
  auto value = orvex::parse_eden_json(line);
  if (value.has_value() != orvex::json::parse(line).has_value()) __builtin_trap();
  if (value) {
    // Written out, read back and written again, the text stays the same.
    std::string once = orvex::eden_json_text(*value);
    auto again = orvex::parse_eden_json(once);
    if (!again || orvex::eden_json_text(*again) != once) __builtin_trap();
  }
  orvex::handle_eden_line(bridge, line);

  // The extension refuses what the launcher's own reader refuses, at any depth.
  auto game = orvex::eden_extension::launcher_line_to_game_text(line);
  if (game) {
    if (!orvex::json::parse(line, 100000)) __builtin_trap();
    if (game->size() < 2 || game->front() != '[' || game->back() != ']') __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = orvex::fuzz::text_of(data, size);
  auto bridge = std::make_shared<orvex::EdenBridge>();
  auto [sink, pushes] = orvex::eden::make_channel<EdenValue>();
  orvex::set_eden_push_sink(*bridge, std::move(sink));
  auto [waiting, answers] = orvex::eden::make_channel<EdenValue>();
  bridge->pending.emplace("l1", std::move(waiting));
  check_line(*bridge, text);
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    check_line(*bridge, text.substr(start, lf - start));
    start = lf + 1;
  }
  return 0;
}
