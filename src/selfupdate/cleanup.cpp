#include "selfupdate/cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/unique_fd.h"

#include "base/thread.h"
#include "selfupdate/install.h"

namespace orvex::selfupdate {

bool remove_update_leftovers(const std::filesystem::path& own, const InstallProbe& probe) {
  if (install_guard().load()) return false;
  std::error_code ec;
  if (auto root = package_download_root(probe)) {
    // The private folders of earlier package downloads, reached by descriptor: never through
    // a link planted there, even one swapped in after the listing.
    const std::string package(kPackageName);
    UniqueFd root_fd(::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root_fd.get() >= 0) {
      ::unlinkat(root_fd.get(), package.c_str(), 0);
      std::vector<std::string> folders;
      FolderEntries entries(root_fd.get());
      while (const dirent* entry = entries.next())
        if (std::string_view(entry->d_name).starts_with("update-")) folders.emplace_back(entry->d_name);
      for (const auto& name : folders) {
        if (install_guard().load()) return false;
        UniqueFd folder = open_folder_no_follow(root_fd.get(), name.c_str());
        if (folder.get() < 0) continue;
        ::unlinkat(folder.get(), package.c_str(), 0);
        ::unlinkat(root_fd.get(), name.c_str(), AT_REMOVEDIR);
      }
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
