#include "selfupdate/cleanup.h"

#include <sys/stat.h>

#include <thread>

#include "base/thread.h"
#include "selfupdate/install.h"

namespace orvex::selfupdate {

bool remove_update_leftovers(const std::filesystem::path& own, const InstallProbe& probe) {
  if (install_guard().load()) return false;
  std::error_code ec;
  if (auto root = package_download_root(probe)) {
    std::filesystem::remove(*root / kPackageName, ec);
    // The private folders of earlier package downloads; never through a link planted there.
    std::filesystem::directory_iterator it, end;
    if (!std::filesystem::is_symlink(*root, ec)) it = std::filesystem::directory_iterator(*root, ec);
    for (; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      if (name.rfind("update-", 0) != 0 || it->is_symlink(ec) || !it->is_directory(ec)) continue;
      if (install_guard().load()) return false;
      std::error_code ignored;
      std::filesystem::remove(it->path() / kPackageName, ignored);
      std::filesystem::remove(it->path(), ignored);
    }
  }
  std::filesystem::remove(old_file_for(own), ec);
  std::filesystem::remove(update_file_for(own), ec);
  return true;
}

int update_cleanup_thread(const std::filesystem::path& own, const InstallProbe& probe, CleanupOptions options) {
  int passes = 0;
  const auto old = old_file_for(own);
  while (true) {
    remove_update_leftovers(own, probe);
    struct stat st{};
    if (::stat(old.c_str(), &st) != 0) return passes + 1;
    ++passes;
    // sleep_for resumes after an interruption for the time left.
    std::this_thread::sleep_for(options.pause);
    if (passes >= options.passes) return passes;
  }
}

void start_update_cleanup(std::filesystem::path own, InstallProbe probe, CleanupOptions options) {
  spawn_detached([own = std::move(own), probe = std::move(probe), options] {
    update_cleanup_thread(own, probe, options);
  });
}

}  // namespace orvex::selfupdate
