#pragma once
// What the core needs of the window, so the core is testable without a display.

#include <functional>
#include <string>
#include <string_view>

namespace orvex {

class UiHost {
 public:
  virtual ~UiHost() = default;
  // Sends an event with a JSON payload to the page and to native listeners. Any thread.
  virtual void emit(std::string_view event, std::string_view json_payload) = 0;
  // Un-minimises the window labelled "main", then focuses it. False when there is none. Any thread.
  virtual bool bring_main_window_forward() = 0;
  virtual bool has_main_window() = 0;
  // Runs `fn` on the window's thread. Any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;
};

}  // namespace orvex
