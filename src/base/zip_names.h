#pragma once
// The entry names of a zip archive's central directory, byte for byte. The zip reader shows a
// NUL in a name as a blank, even when asked for the raw name, so whoever must refuse such a
// name reads the directory again here. Where the reader takes an entry's Info-ZIP Unicode Path
// field for its name, so does this; where its versions differ on taking it, the name is unclear.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

struct ZipRawName {
  // The stored name, or the UTF-8 name of the Unicode Path field that the reader takes instead.
  std::string name;
  // No file may be named after the entry: a NUL in the stored name or in its UTF-8 form among
  // the extra fields, or a control character in a UTF-8 form that one reader takes and another
  // doesn't.
  bool unclear = false;
};

// The names of the central directory whose entries carry `shown`, the raw names the zip
// reader gave in index order (as any version of it gives them); none when no end record leads to such a directory, or when two
// such directories disagree, so that the one the reader took can't be told.
std::optional<std::vector<ZipRawName>> zip_raw_names(std::string_view archive, const std::vector<std::string>& shown);

// The same for an archive read from the open file `fd`, which is read with pread and not moved.
std::optional<std::vector<ZipRawName>> zip_raw_names(int fd, const std::vector<std::string>& shown);

}  // namespace orvex
