#pragma once
// Stages a change to a folder at the moment a walk has listed one entry and not yet acted on
// it: the window in which a folder can be swapped for a link. The listing is libc's readdir,
// taken over by this test program; linking this file into a test program is what arms it.

#include <cstddef>
#include <functional>
#include <string>

namespace orvex::testing {

// Runs `action` once, right after a listing hands out the entry called `name`.
void on_listing_entry(std::string name, std::function<void()> action);

// True once the last action was run: a test checks its race was staged.
bool listing_action_ran();

// Runs `action` once, right after the `calls`-th listing call from now: what a walk has done by
// then is the same whatever names the entries have and in whatever order they come.
void after_listing_calls(size_t calls, std::function<void()> action);

// The listing calls made so far: each entry handed out, "." and ".." among them, and each
// listing's end.
size_t listing_calls();

}  // namespace orvex::testing
