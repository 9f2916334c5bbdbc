#pragma once
// Stages a change to a folder around the moment a mode is set by a file's name: the window in
// which the name can be given to another file. The call is libc's fchmodat, taken over by this
// test program; linking mode_hook.cpp into a test program arms it.

#include <functional>
#include <string>

namespace orvex::testing {

// Runs `before` once right before an fchmodat of a path ending with `name`, and `after` right
// after that call.
void around_mode_change(std::string name, std::function<void()> before, std::function<void()> after = [] {});

// True once both actions last armed were run: a test checks its race was staged.
bool mode_change_actions_ran();

}  // namespace orvex::testing
