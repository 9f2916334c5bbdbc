#include "base/appimage.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <system_error>


namespace orvex {
namespace {

bool lies_under(const std::filesystem::path& inner, const std::filesystem::path& folder) {
  auto a = inner.lexically_normal();
  auto b = folder.lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi) {
    // A trailing "/" of the folder is an empty last element.
    if (bi->empty() && std::next(bi) == b.end()) break;
    if (ai == a.end() || *ai != *bi) return false;
    ++ai;
  }
  return ai != a.end();
}

}  // namespace

std::optional<std::filesystem::path> running_appimage(const char* appimage, const char* appdir,
                                                      const std::filesystem::path& program) {
  if (!appimage || !appdir || !*appimage || !*appdir) return std::nullopt;
  std::string_view image(appimage), dir(appdir);
  if (!image.starts_with('/') || !dir.starts_with('/')) return std::nullopt;
  struct stat st {};
  if (::stat(appimage, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (!program.is_absolute() || !lies_under(program, dir)) return std::nullopt;
  return std::filesystem::path(image);
}

std::optional<std::filesystem::path> running_appimage() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return running_appimage(std::getenv("APPIMAGE"), std::getenv("APPDIR"), program);
}

}  // namespace orvex
