#include "eden/scenario_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/files.h"
#include "base/text.h"
#include "base/tree_walk.h"
#include "base/unique_fd.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

Status copy_one_file(int from_dir, int to_dir, const char* name) {
  // Not blocking: a pipe must fail the copy, never wait for a writer. A link to a file is copied
  // as that file: the backup only ever holds what the player's own scenario shows.
  UniqueFd in(::openat(from_dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return fail(errno_error(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(errno_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(errno_error(EINVAL));
  auto out = create_fresh_file_at(to_dir, name, 0666);
  if (!out) return fail(std::move(out.error()));
  if (auto copied = copy_all(in.get(), out->get()); !copied) return copied;
  if (::fchmod(out->get(), st.st_mode & 0777) != 0) return fail(errno_error(errno));
  return out->close();
}

// Both roots are held open and every entry below is reached from them by name alone, so the
// copy holds a few descriptors whatever the depth.
Status copy_folder_at(int from_root, int to_root) {
  // One folder held on the copy's side: the walk holds the few of the source's.
  FolderDescent to(to_root, 1);
  TreeVisitor visit;
  visit.entry = [&](const TreeEntry& e) { return copy_one_file(e.dir, to.fd(), e.name); };
  visit.entered = [&](int, const TreeEntry& e) -> Status {
    if (::mkdirat(to.fd(), e.name, 0777) != 0 && errno != EEXIST) return fail(errno_error(errno));
    if (auto in = to.down(e.name); !in) return fail(errno_error(in.error()));
    return {};
  };
  visit.left = [&](const TreeEntry&) { return to.up(); };
  visit.not_entered = [](const TreeEntry&, int error) -> Status { return fail(errno_error(error)); };
  return walk_tree(from_root, visit);
}

}  // namespace

std::vector<fs::path> order_mission_dirs(std::vector<MissionProfile> profiles,
                                         const std::optional<std::string>& chosen) {
  auto first = profiles.end();
  if (chosen)
    first = std::find_if(profiles.begin(), profiles.end(),
                         [&](const MissionProfile& p) { return equals_ignore_ascii_case(p.name, *chosen); });
  if (first == profiles.end())
    first = std::find_if(profiles.begin(), profiles.end(), [](const MissionProfile& p) { return p.is_default; });
  if (first != profiles.end()) std::rotate(profiles.begin(), first, first + 1);
  std::vector<fs::path> dirs;
  for (const auto& p : profiles) {
    dirs.push_back(p.path / "mpmissions");
    dirs.push_back(p.path / "missions");
  }
  return dirs;
}

std::pair<fs::path, std::optional<FileTime>> mission_sqm_mtime(const fs::path& folder) {
  struct stat st {};
  std::optional<FileTime> time;
  if (::stat((folder / "mission.sqm").c_str(), &st) == 0 && st.st_mtim.tv_nsec >= 0 &&
      st.st_mtim.tv_nsec < 1'000'000'000)
    time = FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  return {folder, time};
}

bool replaces_best(const std::optional<FileTime>& candidate, const std::optional<FileTime>& best) {
  if (!candidate) return !best;
  if (!best) return true;
  return *candidate >= *best;
}

std::optional<fs::path> find_scenario_folder(const std::vector<fs::path>& mission_dirs, std::string_view name) {
  std::optional<std::pair<fs::path, std::optional<FileTime>>> best;
  for (const auto& dir : mission_dirs) {
    fs::path candidate = dir / std::string(name);
    struct stat st {};
    if (::stat((candidate / "mission.sqm").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto timed = mission_sqm_mtime(candidate);
    if (!best || replaces_best(timed.second, best->second)) best = std::move(timed);
  }
  if (!best) return std::nullopt;
  return best->first;
}

Status copy_folder_recursive(const fs::path& source, const fs::path& destination) {
  if (auto r = create_dirs(destination); !r) return r;
  // The source itself may be a link (a linked scenario folder); the backup folder is our own.
  UniqueFd to(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (to.get() < 0) return fail(errno_error(errno));
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (from.get() < 0) return fail(errno_error(errno));
  return copy_folder_at(from.get(), to.get());
}

namespace {

// The longest start of `name` of at most `bytes` bytes that cuts no character in two.
std::string fitting_start(std::string_view name, size_t bytes) {
  if (name.size() <= bytes) return std::string(name);
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

}  // namespace

Result<fs::path> make_backup_folder(const fs::path& backups_dir, std::string_view name, int64_t seconds) {
  if (auto r = create_dirs(backups_dir); !r) return fail(std::move(r.error()));
  for (int n = 0; n < 10'000; ++n) {
    std::string suffix = "-" + std::to_string(seconds) + (n == 0 ? "" : "-" + std::to_string(n));
    fs::path candidate = backups_dir / (fitting_start(name, NAME_MAX - suffix.size()) + suffix);
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) return fail(errno_error(errno));
  }
  return fail(errno_error(EEXIST));
}

}  // namespace orvex
