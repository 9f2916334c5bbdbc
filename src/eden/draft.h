#pragma once
// A draft scenario from the community: a zip archive that is checked whole before anything is
// written, then unpacked entry by entry into a folder of its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvex {

// Bytes a draft may unpack to, counted as they are inflated.
inline constexpr uint64_t kDraftLimit = 512ull * 1024 * 1024;

// Folders a draft's file may lie in below the scenario folder; scenarios use a handful.
inline constexpr size_t kDraftFolderDepth = 128;

// The longest path Windows can name a file by, in UTF-16 units: its long form, for programs
// that use it (MAX_PATH's 260 holds for those that don't).
inline constexpr size_t kWindowsPathUnits = 32767;

// UTF-16 units left for the scenario folder's name, a backslash and a file's path below it when
// the draft is written into `missions`, so that the game can name every file of it: the longest
// Windows path less the missions folder as the game names it and the backslash after it. A
// folder inside a Proton prefix's drive_c is C: and the path below drive_c; any other is Wine's
// Z: and the whole path.
size_t draft_path_room(const std::filesystem::path& missions);

// The name of a zip entry made relative and simplified, or none when it is unsafe.
std::optional<std::string> safe_entry_path(std::string_view name);

class Draft {
 public:
  struct Entry {
    uint64_t index;
    std::string path;  // below the scenario folder, '/' between segments
    uint64_t size;     // as the archive declares it
  };

  // Opens the archive (its bytes must outlive the draft) and checks every entry: the zip
  // reader opens it, it is stored or deflated, its raw name holds no NUL and is a safe path
  // at most kDraftFolderDepth folders deep whose every name fits the file system (NAME_MAX
  // bytes), and the folder's name, a backslash and the path take at most `path_room` UTF-16
  // units (draft_path_room).
  // Entries of the scenario's own folder name lose that first segment; folder entries and
  // entries that name no file are left out.
  static Result<Draft> open(std::string_view bytes, std::string_view folder, size_t path_room,
                            uint64_t limit = kDraftLimit);

  Draft(Draft&&) noexcept;
  Draft& operator=(Draft&&) noexcept;
  ~Draft();

  const std::vector<Entry>& entries() const { return entries_; }

  // Writes the entries into the existing folder `into`, in archive order (a later entry of
  // the same path replaces an earlier one), reading each in bounded pieces. Folders on the
  // way are made as real folders and nothing is opened through a link. Fails past the limit.
  // Gives the number of files written.
  Result<uint64_t> unpack(const std::filesystem::path& into) const;

 private:
  struct Archive;
  Draft(std::unique_ptr<Archive> archive, std::vector<Entry> entries, uint64_t limit);

  std::unique_ptr<Archive> archive_;
  std::vector<Entry> entries_;
  uint64_t limit_;
};

}  // namespace orvex
