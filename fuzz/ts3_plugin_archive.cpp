// A TFAR .ts3_plugin archive from a radio mod's folder, and its raw entry names read from the
// open file just as from the bytes in memory, and found for every archive the zip reader opens
// that has no other directory it could have read.
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/zip_names.h"
#include "fuzz_target.h"
#include "support/zip_reader_names.h"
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

// End records where the zip reader looks for one, and ZIP64 end records anywhere: each may lead
// to a directory.
size_t directory_records(std::string_view bytes) {
  auto count = [&](std::string_view signature, size_t from) {
    size_t n = 0;
    for (size_t at = bytes.find(signature, from); at != std::string_view::npos; at = bytes.find(signature, at + 1)) ++n;
    return n;
  };
  size_t window = bytes.size() > 22 + 65535 + 20 ? bytes.size() - 22 - 65535 - 20 : 0;
  return count(std::string_view("PK\x05\x06", 4), window) + count(std::string_view("PK\x06\x06", 4), 0);
}

void check_raw_names(const uint8_t* data, size_t size, int fd) {
  auto shown = orvex::testing::libzip_raw_names(orvex::fuzz::text_of(data, size));
  if (!shown) return;
  auto from_bytes = orvex::zip_raw_names(orvex::fuzz::text_of(data, size), *shown);
  auto from_file = orvex::zip_raw_names(fd, *shown);
  if (from_bytes.has_value() != from_file.has_value()) __builtin_trap();
  // Whatever the zip reader opens, its names are found again, unless another directory could
  // have been the one it read.
  if (!from_bytes && directory_records(orvex::fuzz::text_of(data, size)) < 2) __builtin_trap();
  if (!from_bytes) return;
  if (from_bytes->size() != shown->size() || from_file->size() != shown->size()) __builtin_trap();
  for (size_t i = 0; i < shown->size(); ++i) {
    const auto& a = (*from_bytes)[i];
    const auto& b = (*from_file)[i];
    if (a.name != b.name || a.unclear != b.unclear) __builtin_trap();
    // The stored name with its NULs shown as blanks, or the UTF-8 name that stands in for it,
    // unless the reader's versions differ on the name.
    std::string blanked = a.name;
    for (char& c : blanked)
      if (c == '\0') c = ' ';
    if ((blanked != (*shown)[i] && !a.unclear) || (a.name.find('\0') != std::string::npos && !a.unclear))
      __builtin_trap();
  }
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
  check_raw_names(data, size, fd);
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
