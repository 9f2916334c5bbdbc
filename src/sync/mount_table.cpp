#include "sync/mount_table.h"

#include <charconv>
#include <vector>

namespace orvex {

namespace {

// The kernel writes a space, tab, newline or backslash in a field as a backslash and three
// octal digits; any other backslash is itself.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool read_number(std::string_view text, uint32_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Whether `path` is `folder` or lies below it.
bool lies_in(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.starts_with('/');
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

std::optional<MountEntry> parse_mount_line(std::string_view line) {
  // id, parent, major:minor, root, mount point, options, optional fields up to "-", then the
  // type, the source and the file system's own options.
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (dash + 2 >= fields.size()) return std::nullopt;

  MountEntry entry;
  const std::string_view device = fields[2];
  const size_t colon = device.find(':');
  if (colon == std::string_view::npos || !read_number(device.substr(0, colon), entry.major) ||
      !read_number(device.substr(colon + 1), entry.minor))
    return std::nullopt;
  entry.mount_point = unescape(fields[4]);
  if (!entry.mount_point.starts_with('/')) return std::nullopt;
  entry.type = unescape(fields[dash + 1]);
  if (entry.type.empty()) return std::nullopt;
  entry.source = unescape(fields[dash + 2]);
  return entry;
}

std::vector<MountEntry> read_mount_table(std::istream& table) {
  std::vector<MountEntry> mounts;
  std::string line;
  while (std::getline(table, line))
    if (std::optional<MountEntry> entry = parse_mount_line(line)) mounts.push_back(std::move(*entry));
  return mounts;
}

std::optional<MountEntry> mount_holding(const std::vector<MountEntry>& mounts, std::string_view path) {
  const MountEntry* best = nullptr;
  for (const MountEntry& entry : mounts) {
    if (!lies_in(path, entry.mount_point)) continue;
    if (!best || entry.mount_point.size() >= best->mount_point.size()) best = &entry;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<MountEntry> mount_holding(std::istream& table, std::string_view path) {
  return mount_holding(read_mount_table(table), path);
}

}  // namespace orvex
