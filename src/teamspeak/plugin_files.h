#pragma once
// The TeamSpeak 3 plug-in files of the radio mods, the launcher's own radio plug-in, where
// TeamSpeak keeps its plug-ins, and installing files there without breaking one in use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "proton/prefix.h"

namespace orvex::teamspeak {

namespace fs = std::filesystem;

enum class RadioKind { acre2, tfar };

struct PluginFile {
  std::string name;  // relative to the plug-in folder, '/' between parts
  std::string bytes;
  // An archive entry that the plug-in folder already holds as it is: it was not unpacked, has
  // no bytes here and is not written.
  bool unchanged = false;
  bool operator==(const PluginFile&) const = default;
};

enum class PluginState { up_to_date, installed, locked };
std::string_view plugin_state_text(PluginState state);

inline constexpr std::string_view kRadioPluginName = "orvex_radio_win64.dll";
inline constexpr std::string_view kRadioKeyName = "orvex_radio/key";
// What one look-up may read into memory, over all its archives and files, counted as the bytes
// are actually read or unpacked; past it the look-up fails rather than read on.
inline constexpr uint64_t kArchiveLimit = 256ull << 20;

struct PluginLookup {
  // TeamSpeak's plug-in folder when known: archive entries it already holds as they are are
  // not unpacked again.
  std::optional<fs::path> installed_in;
  uint64_t limit = kArchiveLimit;
};

// The plug-in files a radio mod folder carries; an empty list when it has none. Archives are
// opened one at a time.
Result<std::vector<PluginFile>> find_radio_mod_plugin(RadioKind kind, const fs::path& mod_folder,
                                                      const PluginLookup& lookup = {});

// The entries below the top folder "plugins" of a TFAR .ts3_plugin archive, in entry order.
// Only stored and deflated entries are read; what is unpacked is taken off `budget`, and an
// entry that unpacks to more than the archive says fails.
Result<std::vector<PluginFile>> read_ts3_plugin_archive(const fs::path& archive, uint64_t& budget);
Result<std::vector<PluginFile>> read_ts3_plugin_archive(UniqueFd archive, uint64_t& budget);

// Every regular file below `folder` (depth first, listing order), named relative to `root`;
// what is read is taken off `budget`. Folders are reached by descriptor, never through a link,
// and a few descriptors are held whatever the depth.
Status collect_plugin_folder(const fs::path& root, const fs::path& folder, std::vector<PluginFile>& out,
                             uint64_t& budget);

// The launcher's radio plug-in module, then the key file when the key is not empty.
std::vector<PluginFile> radio_plugin_files(std::string_view key);
// The module bytes radio_plugin_files installs; the embedded module unless a test sets its own.
void set_radio_plugin_module_for_tests(std::optional<std::string> bytes);

// The program folder's config/plugins when its config_location.ini says configlocation=0,
// else TS3Client/plugins in the prefix's Roaming folder.
std::optional<fs::path> find_teamspeak_plugins_dir(const std::optional<fs::path>& program,
                                                   const proton::PrefixFolders& folders);

// Renames `from` to `to` inside the folder open as `dir` (renameat(2)); tests put a refusing
// one in its place.
using RenameFunction = int (*)(int dir, const char* from, const char* to);

// Writes each file whose bytes differ through "<target>.orvex-tmp" and a rename, never
// downgrading the radio plug-in. A rename refused as in use stops at once with `locked`. Every
// name is checked first: one that leaves its folder, or whose folder or file name (with the
// temporary ending) is longer than the file system holds, is refused, named, before any write.
// Folders below the plug-in folder must be real folders: each file is written and renamed from a
// descriptor of its folder, so nothing is written through a link, even one swapped in meanwhile.
// Installs run one at a time in the process, so no two write the same temporary name.
Result<PluginState> install_plugin_files(const std::vector<PluginFile>& files, const fs::path& plugins_dir,
                                         RenameFunction rename_file = nullptr);

}  // namespace orvex::teamspeak
