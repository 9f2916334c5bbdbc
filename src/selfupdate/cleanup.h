#pragma once
// Removing what an earlier update left: the replaced AppImage, an unfinished download next
// to the own file, and downloaded packages in the cache folder.

#include <chrono>
#include <filesystem>

#include "selfupdate/install_kind.h"

namespace orvex::selfupdate {

struct CleanupOptions {
  int passes = 20;
  std::chrono::milliseconds pause{500};
};

// Starts the detached clean-up thread and returns at once.
void start_update_cleanup(std::filesystem::path own, InstallProbe probe, CleanupOptions options = {});

// The thread's body: a pass, then again after each pause while "{own}.old" is still there.
// Returns the number of passes made.
int update_cleanup_thread(const std::filesystem::path& own, const InstallProbe& probe, CleanupOptions options = {});

// One pass; skipped (false) while an install holds the guard, so it never takes an
// install's download away. Every removal error is ignored.
bool remove_update_leftovers(const std::filesystem::path& own, const InstallProbe& probe);

}  // namespace orvex::selfupdate
