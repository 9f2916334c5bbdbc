#pragma once
// Work handed to the window's thread from any thread.

#include <functional>

namespace orvex::shell {

// Runs `fn` on the thread that runs the default main context's loop: at once when called
// there, otherwise on one of the loop's next turns. When the window's loop ends, GApplication
// turns it once more until nothing is ready (its shutdown drain): what is queued by then still
// runs there, on that thread, after the window is gone. What comes after the drain never runs;
// the program ends right after it.
void post_to_main(std::function<void()> fn);

}  // namespace orvex::shell
