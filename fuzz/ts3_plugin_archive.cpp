// A TFAR .ts3_plugin archive from a radio mod's folder.
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "teamspeak/plugin_files.h"

namespace {

// A name the plug-in folder may hold: plain parts below it, nothing that climbs out.
bool stays_inside(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string_view part = std::string_view(name).substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::filesystem::path root("/plugins");
  auto joined = (root / name).lexically_normal();
  auto rel = joined.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  orvex::UniqueFd archive(fd);
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  // Small, so an archive that unpacks to more than it says is found quickly.
  constexpr uint64_t kLimit = 1 << 20;
  uint64_t budget = kLimit;
  auto files = orvex::teamspeak::read_ts3_plugin_archive(std::move(archive), budget);
  if (budget > kLimit) __builtin_trap();
  if (size == 0 && files) __builtin_trap();  // an empty file is a damaged archive
  if (!files) return 0;
  uint64_t total = 0;
  for (const auto& f : *files) {
    if (!stays_inside(f.name) || f.unchanged) __builtin_trap();
    total += f.bytes.size();
  }
  // What was taken is exactly what came out, and never more than the limit.
  if (total != kLimit - budget) __builtin_trap();
  return 0;
}
