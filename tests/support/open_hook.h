#pragma once
// Stages a change to a folder at the moment a file is about to be created or opened in it: the
// window in which a folder checked by its path can be swapped for a link. The opening is libc's
// openat, taken over by this test program; linking open_hook.cpp into a test program arms it.

#include <functional>
#include <string>

namespace orvex::testing {

// Runs `action` once, right before an openat of a path ending with `name`.
void on_opening(std::string name, std::function<void()> action);

// True once the last action was run: a test checks its race was staged.
bool opening_action_ran();

}  // namespace orvex::testing
