// Draft scenarios as the community sends them, unpacked into a folder of their own: every file
// lands inside that folder and nothing beside it, no link is made or followed, and the bytes
// written never pass the limit. An entry name the install accepts stays inside its folder, and
// its path fits what Windows can name.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/text.h"
#include "eden/draft.h"
#include "fuzz_target.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kLimit = 1 << 20;
// Room for the folder and the paths below it, small so that inputs reach its edge.
constexpr size_t kRoom = 200;

void check_name(std::string_view name) {
  auto path = orvex::safe_entry_path(name);
  if (!path) return;
  if (path->starts_with('/') || path->find('\0') != std::string::npos || path->find('\\') != std::string::npos)
    __builtin_trap();
  size_t start = 0;
  while (!path->empty() && start <= path->size()) {
    size_t end = path->find('/', start);
    if (end == std::string::npos) end = path->size();
    auto segment = std::string_view(*path).substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") __builtin_trap();
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "orvex-fuzz-draft-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) __builtin_trap();
    return fs::path(tmpl);
  }();
  auto bytes = orvex::fuzz::text_of(data, size);
  check_name(bytes);

  auto draft = orvex::Draft::open(bytes, "op.Altis", kRoom, kLimit);
  if (!draft) return 0;
  uint64_t declared = 0;
  for (const auto& entry : draft->entries()) {
    check_name(entry.path);
    // The game can name every file: the folder, a backslash and the path fit the room.
    if (orvex::utf16_units("op.Altis\\" + entry.path) > kRoom) __builtin_trap();
    if (orvex::safe_entry_path(entry.path) != entry.path) __builtin_trap();
    declared += entry.size;
  }
  if (declared > kLimit) __builtin_trap();

  const fs::path into = root / "into";
  std::error_code ec;
  fs::remove_all(into, ec);
  fs::create_directory(into);
  auto files = draft->unpack(into);
  uint64_t written = 0, count = 0;
  for (const auto& e : fs::recursive_directory_iterator(into)) {
    auto type = e.symlink_status().type();
    if (type == fs::file_type::regular) {
      written += fs::file_size(e.path());
      ++count;
    } else if (type != fs::file_type::directory) {
      __builtin_trap();
    }
  }
  if (written > kLimit) __builtin_trap();
  if (files && count > *files) __builtin_trap();
  for (const auto& e : fs::directory_iterator(root))
    if (e.path() != into) __builtin_trap();
  fs::remove_all(into, ec);
  return 0;
}
