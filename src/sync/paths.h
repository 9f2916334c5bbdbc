#pragma once
// The one gate through which a relative path from the community becomes a local path.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex {

struct Manifest;

// "the server sent an unsafe path: {}" with the path's ends (quote_ends), control characters
// escaped.
Error unsafe_path_error(std::string_view relative);

// Appends each "/"-separated segment of `relative` to `folder`. Refuses empty, "." and ".."
// segments, segments longer than NAME_MAX, any colon, backslash or NUL byte, and a joined path
// of PATH_MAX bytes or more.
Result<std::filesystem::path> join_server_path(const std::filesystem::path& folder, std::string_view relative);

// Refuses a manifest whose files would collide in one mod folder: a path listed twice, a
// path that is another entry's partial file ("x" and "x.part"), or the folder's own digest
// cache (or its temporary file) at its root. `cancel` ends a long list's check with the
// cancelled error.
Status check_manifest_paths(const Manifest& manifest, const std::atomic<bool>& cancel = kNeverCancelled);

// Refuses a manifest whose files or digest cache the system could not hold in `folder`, its
// mod folder: a file's partial download, or the cache's temporary file, at PATH_MAX bytes or
// more, or a file name that leaves no room for ".part" within NAME_MAX. `cancel` as above.
Status check_manifest_room(const std::filesystem::path& folder, const Manifest& manifest,
                           const std::atomic<bool>& cancel = kNeverCancelled);

// True when `path` is `folder` or lies below it, compared component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Two mod folders that are one or nest: syncing both would write the same files twice, so
// the later mod of a server is refused with `unsafe_path_error` of its folder name.
bool folders_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orvex
