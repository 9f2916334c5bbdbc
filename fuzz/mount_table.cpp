// The system's mount table as the sync reads it to tell what holds a mod folder. The input's
// first line is the folder, the rest the table.
#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_target.h"
#include "support/mount_table_text.h"
#include "sync/mount_table.h"

namespace {

bool on_the_way(std::string_view path, std::string_view mount_point) {
  if (mount_point == "/") return path.starts_with('/');
  return path.starts_with(mount_point) && (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::text_of(data, size);
  const size_t end = input.find('\n');
  if (end == std::string_view::npos) return 0;
  const std::string_view path = input.substr(0, end);
  const std::string table(input.substr(end + 1));

  size_t deepest = 0;
  bool any = false;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    auto entry = orvex::parse_mount_line(line);
    if (!entry) continue;
    if (!entry->mount_point.starts_with('/') || entry->type.empty()) __builtin_trap();
    // Written back as the kernel writes it, a line reads the same.
    const std::string again = "1 2 " + std::to_string(entry->major) + ":" + std::to_string(entry->minor) + " / " +
                              orvex::testing::mount_table_escaped(entry->mount_point) + " rw shared:1 - " + orvex::testing::mount_table_escaped(entry->type) + " " +
                              orvex::testing::mount_table_escaped(entry->source) + " rw";
    auto back = orvex::parse_mount_line(again);
    if (!back || *back != *entry) __builtin_trap();
    if (on_the_way(path, entry->mount_point)) {
      any = true;
      deepest = std::max(deepest, entry->mount_point.size());
    }
  }
  // The mount that holds the folder is the deepest on its way.
  std::istringstream in(table);
  auto held = orvex::mount_holding(in, path);
  if (held.has_value() != any) __builtin_trap();
  if (held && (!on_the_way(path, held->mount_point) || held->mount_point.size() != deepest)) __builtin_trap();
  return 0;
}
