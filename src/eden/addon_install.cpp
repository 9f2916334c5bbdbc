#include "eden/addon_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/text.h"
#include "eden/addon_texts.h"
#include "eden/pbo.h"

namespace orvex {

Status write_file_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  if (auto current = read_file(path); current && *current == bytes) return {};
  auto context = [&] { return "writing " + utf8_lossy(path.native()); };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_error(errno).context(context()));
  Status written;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = fail(n < 0 ? errno_error(errno) : Error("the file accepted no more bytes"));
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && written) written = fail(errno_error(errno));
  if (!written) return fail(std::move(written.error()).context(context()));
  return {};
}

Result<std::filesystem::path> install_eden_addon(const std::filesystem::path& config_dir,
                                                 std::string_view extension_module) {
  auto addon = config_dir / kEdenAddonFolder;
  if (auto made = create_dirs(addon / "addons"); !made) return fail(std::move(made.error()));
  auto pbo = build_pbo(kEdenPboPrefix, eden_addon_files());
  if (auto r = write_file_if_changed(addon / "addons" / "orvex_eden.pbo", pbo); !r)
    return fail(std::move(r.error()));
  if (auto r = write_file_if_changed(addon / "orvex_eden_x64.dll", extension_module); !r)
    return fail(std::move(r.error()));
  return addon;
}

}  // namespace orvex
