#pragma once
// Work handed to the window's thread from any thread.

#include <functional>

namespace orvex::shell {

// Runs `fn` on the thread that runs the default main context's loop: at once when called
// there, otherwise on one of the loop's next turns. Once the loop has ended, nothing posted
// from another thread runs (the program is ending).
void post_to_main(std::function<void()> fn);

}  // namespace orvex::shell
