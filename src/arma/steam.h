#pragma once
// Steam installations under the home folder, their libraries, Arma 3's program and the
// Workshop folders. Everything is read afresh at each call; what can't be read is absent.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"

namespace orvex::arma {

namespace fs = std::filesystem;

inline constexpr uint32_t kArmaAppId = 107410;
inline constexpr std::string_view kArmaAppIdText = "107410";

struct LibraryFolder {
  std::string path;  // as Steam wrote it
  std::vector<uint32_t> apps;  // in file order
  bool operator==(const LibraryFolder&) const = default;
};

// The Steam roots under the home folder, in candidate order, one per real folder.
std::vector<fs::path> steam_roots(const Host& host);

// The libraries of libraryfolders.vdf in the current format, in file order.
std::vector<LibraryFolder> parse_library_folders(std::string_view text);

// Each root's libraries (those holding Arma 3 first) followed by the root, one per real folder.
std::vector<fs::path> steam_libraries(const Host& host);

// library/steamapps/common/Arma 3/arma3_x64.exe of the first library that has it.
std::optional<fs::path> detect_arma_exe(const Host& host);

// library/steamapps/workshop/content/107410 of each library that has one.
std::vector<fs::path> find_workshop_dirs(const Host& host);

// The linked folders as stored, then the Workshop folders not already among them.
std::vector<fs::path> mod_search_dirs(const Host& host, const std::vector<fs::path>& linked_mod_dirs);

// The folder of one mod: the mods folder's copy when it is a folder, else the first
// candidate in the search folders (the folder name, then the id). A folder name that is not
// a safe relative path counts as not found.
std::optional<fs::path> find_mod_folder(const std::optional<fs::path>& mods_dir,
                                        const std::vector<fs::path>& search_dirs, int64_t mod_id,
                                        std::string_view folder_name);

// Status checks that follow symbolic links; any error gives false.
bool is_directory(const fs::path& path);
bool is_regular_file(const fs::path& path);
bool path_exists(const fs::path& path);
// Metadata of the path itself, links not followed.
bool is_directory_no_follow(const fs::path& path);

// Steam's own files are KiBs to a few hundred KiB; a bigger one is not read.
inline constexpr uint64_t kSteamFileLimit = 4ull << 20;

// The whole file (at most kSteamFileLimit bytes) when it can be read and is valid UTF-8.
std::optional<std::string> read_text_file(const fs::path& path);

// A Steam file's text as read_text_file gives it; inside a SteamReadScope each file is read
// once for the scope's lifetime.
std::shared_ptr<const std::string> read_steam_file(const fs::path& path);

// While one lives on a thread, the Steam files read there are read once: a command asks
// several questions of the same files without reading them again. Scopes nest; the outermost
// holds the texts and drops them when it ends, so the next command sees the files afresh.
class SteamReadScope {
 public:
  SteamReadScope();
  ~SteamReadScope();
  SteamReadScope(const SteamReadScope&) = delete;
  SteamReadScope& operator=(const SteamReadScope&) = delete;

 private:
  bool outermost_ = false;
};

// Leading '+' then one or more ASCII digits, no overflow.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max);

}  // namespace orvex::arma
