#pragma once
// Stages a change to a folder at the moment a walk has listed one entry and not yet acted on
// it: the window in which a folder can be swapped for a link. The listing is libc's readdir,
// taken over by this test program; linking this file into a test program is what arms it.

#include <functional>
#include <string>

namespace orvex::testing {

// Runs `action` once, right after a listing hands out the entry called `name`.
void on_listing_entry(std::string name, std::function<void()> action);

// True once the last action was run: a test checks its race was staged.
bool listing_action_ran();

}  // namespace orvex::testing
