#include "eden/addon_install.h"

#include "base/files.h"
#include "base/text.h"
#include "eden/addon_texts.h"
#include "eden/pbo.h"

namespace orvex {

Status write_file_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  // The game reads these files: a link planted at their names is replaced, never written
  // through, and never taken for the file. Read up to the new bytes' size, however large: a
  // larger file differs anyway.
  if (auto current = read_file_no_follow(path, bytes.size()); current && *current == bytes) return {};
  auto context = [&] { return "writing " + utf8_lossy(path.native()); };
  auto file = create_fresh_file(path);
  if (!file) return fail(std::move(file.error()).context(context()));
  auto written = write_all(file->get(), bytes);
  if (auto closed = file->close(); !closed && written) written = std::move(closed);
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
