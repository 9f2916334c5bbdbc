#pragma once
// Watches the reads of one file as they happen, so a test that stops a reader midway (a Cancel
// while a digest runs) can count what was read after. The reading is libc's read, taken over by
// this test program; linking read_hook.cpp into a test program arms it.

#include <cstddef>
#include <filesystem>
#include <functional>

namespace orvex::testing {

// Runs `seen(bytes)` after every read that returned bytes of the file at `path`, matched by its
// device and inode so however it was opened, until stop_watching_reads. False when there is no
// such file.
bool watch_reads(const std::filesystem::path& path, std::function<void(std::size_t)> seen);
void stop_watching_reads();

}  // namespace orvex::testing
