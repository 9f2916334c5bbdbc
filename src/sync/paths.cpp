#include "sync/paths.h"

#include <fmt/format.h>
#include <linux/limits.h>

#include <algorithm>
#include <vector>

#include "api/manifest.h"
#include "base/text.h"
#include "sync/local_cache.h"
#include "sync/path_set.h"

namespace orvex {

namespace {

std::string escape_controls(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

bool safe_segment(std::string_view seg) {
  if (seg.empty() || seg == "." || seg == ".." || seg.size() > NAME_MAX) return false;
  for (char c : seg)
    if (c == ':' || c == '\\' || c == '\0' || c == '/') return false;
  return true;
}

}  // namespace

Error unsafe_path_error(std::string_view relative) {
  return Error("the server sent an unsafe path: " + escape_controls(quote_ends(relative)));
}

Result<std::filesystem::path> join_server_path(const std::filesystem::path& folder, std::string_view relative) {
  std::filesystem::path out = folder;
  size_t start = 0;
  for (;;) {
    size_t slash = relative.find('/', start);
    std::string_view seg = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!safe_segment(seg)) return fail(unsafe_path_error(relative));
    out /= std::string(seg);
    if (slash == std::string_view::npos) {
      // A path the system can't name is one the player's own tools can't reach either.
      if (out.native().size() >= PATH_MAX) return fail(unsafe_path_error(relative));
      return out;
    }
    start = slash + 1;
  }
}

Status check_manifest_paths(const Manifest& manifest, const std::atomic<bool>& cancel) {
  if (cancel.load(std::memory_order_relaxed)) return fail(Error::cancelled());
  PathSet seen(manifest.files);
  for (size_t i = 0; i < manifest.files.size(); ++i) {
    const ManifestFile& f = manifest.files[i];
    if (cancel.load(std::memory_order_relaxed)) return fail(Error::cancelled());
    if (f.path == kCacheFileName || f.path == kCacheTempName || !seen.insert(i)) return fail(unsafe_path_error(f.path));
  }
  for (const auto& f : manifest.files) {
    if (cancel.load(std::memory_order_relaxed)) return fail(Error::cancelled());
    std::string_view p = f.path;
    if (p.ends_with(".part") && seen.contains(p.substr(0, p.size() - 5))) return fail(unsafe_path_error(f.path));
  }
  return {};
}

Status check_manifest_room(const std::filesystem::path& folder, const Manifest& manifest,
                           const std::atomic<bool>& cancel) {
  constexpr size_t part = std::string_view(".part").size();
  if ((folder / kCacheTempName).native().size() >= PATH_MAX) return fail(unsafe_path_error(manifest.folder));
  for (const auto& f : manifest.files) {
    if (cancel.load(std::memory_order_relaxed)) return fail(Error::cancelled());
    auto target = join_server_path(folder, f.path);
    if (!target) return fail(std::move(target.error()));
    // A file arrives as its partial download first.
    if (target->native().size() + part >= PATH_MAX || target->filename().native().size() + part > NAME_MAX)
      return fail(unsafe_path_error(f.path));
  }
  return {};
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p)
      if (!c.empty()) out.push_back(c);
    return out;
  };
  auto a = parts(path);
  auto b = parts(folder);
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

bool folders_overlap(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_within(a, b) || path_within(b, a);
}

}  // namespace orvex
