#include "base/appimage.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace orvex {

namespace fs = std::filesystem;

std::optional<fs::path> appimage_file(std::optional<std::string_view> appimage,
                                      std::optional<std::string_view> appdir,
                                      std::string_view running_executable) {
  if (!appimage || appimage->empty() || !appdir || appdir->empty()) return std::nullopt;
  fs::path file(*appimage);
  if (!file.is_absolute()) return std::nullopt;
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The running program must lie inside the mounted image, segment by segment.
  fs::path dir = fs::path(*appdir).lexically_normal();
  fs::path exe = fs::path(running_executable).lexically_normal();
  auto rel = exe.lexically_relative(dir);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return file;
}

std::optional<fs::path> appimage_file() {
  const char* appimage = std::getenv("APPIMAGE");
  const char* appdir = std::getenv("APPDIR");
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto opt = [](const char* v) { return v ? std::optional<std::string_view>(v) : std::nullopt; };
  return appimage_file(opt(appimage), opt(appdir), exe.string());
}

}  // namespace orvex
