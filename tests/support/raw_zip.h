#pragma once
// Zip archives laid out byte by byte, for what the zip writer won't make itself: the Info-ZIP
// Unicode Path field of common tools, written beside a stored name in another code page, and
// more than one central directory.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::testing {

inline std::string little_endian(uint64_t v, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

inline uint32_t crc_of(std::string_view bytes) {
  auto data = reinterpret_cast<const Bytef*>(bytes.data());
  return static_cast<uint32_t>(::crc32(0, data, static_cast<uInt>(bytes.size())));
}

// The Unicode Path field: its version, the CRC-32 of the stored name it stands for, the UTF-8 name.
inline std::string unicode_path_field(std::string_view utf8, uint32_t crc, uint8_t version = 1) {
  std::string data = std::string(1, static_cast<char>(version)) + little_endian(crc, 4) + std::string(utf8);
  return little_endian(0x7075, 2) + little_endian(data.size(), 2) + data;
}

struct RawZipEntry {
  std::string name;  // as stored
  std::string data;
  std::string central_extra;
  std::string local_extra;
  // A name ending in '/' is a folder entry; its external attributes say so.
};

// The central directory of stored entries whose local headers start at `offsets`, made on Unix.
inline std::string raw_zip_directory(const std::vector<RawZipEntry>& entries, const std::vector<uint64_t>& offsets) {
  std::string directory;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    uint32_t crc = crc_of(e.data);
    uint32_t mode = e.name.ends_with('/') ? 040755 : 0100644;
    directory += std::string("PK\x01\x02", 4) + little_endian(0x0314, 2) + little_endian(20, 2) + little_endian(0, 2) +
                 little_endian(0, 2) + little_endian(0, 2) + little_endian(0x21, 2) + little_endian(crc, 4) +
                 little_endian(e.data.size(), 4) + little_endian(e.data.size(), 4) + little_endian(e.name.size(), 2) +
                 little_endian(e.central_extra.size(), 2) + little_endian(0, 2) + little_endian(0, 2) +
                 little_endian(0, 2) + little_endian(static_cast<uint64_t>(mode) << 16, 4) + little_endian(offsets[i], 4) +
                 e.name + e.central_extra;
  }
  return directory;
}

// The end record of a directory of `count` entries, `size` bytes at `at`.
inline std::string raw_zip_end(size_t count, size_t size, uint64_t at) {
  return std::string("PK\x05\x06", 4) + little_endian(0, 2) + little_endian(0, 2) + little_endian(count, 2) +
         little_endian(count, 2) + little_endian(size, 4) + little_endian(at, 4) + little_endian(0, 2);
}

// Stored entries with the given names and extra fields, made on Unix. Each further list of
// names adds a central directory of its own after the first, with its end record, for the same
// local entries under those names; the zip reader reads the first.
inline std::string raw_zip(const std::vector<RawZipEntry>& entries,
                           const std::vector<std::vector<std::string>>& further_directories = {}) {
  std::string out;
  std::vector<uint64_t> offsets;
  for (const auto& e : entries) {
    offsets.push_back(out.size());
    out += std::string("PK\x03\x04", 4) + little_endian(20, 2) + little_endian(0, 2) + little_endian(0, 2) +
           little_endian(0, 2) + little_endian(0x21, 2) + little_endian(crc_of(e.data), 4) +
           little_endian(e.data.size(), 4) + little_endian(e.data.size(), 4) + little_endian(e.name.size(), 2) +
           little_endian(e.local_extra.size(), 2) + e.name + e.local_extra + e.data;
  }
  auto add_directory = [&](const std::vector<RawZipEntry>& named) {
    uint64_t at = out.size();
    std::string directory = raw_zip_directory(named, offsets);
    out += directory + raw_zip_end(named.size(), directory.size(), at);
  };
  add_directory(entries);
  for (const auto& names : further_directories) {
    std::vector<RawZipEntry> renamed = entries;
    for (size_t i = 0; i < renamed.size() && i < names.size(); ++i) renamed[i].name = names[i];
    add_directory(renamed);
  }
  return out;
}

// An entry as a Windows zip tool writes a non-ASCII name: the name in code page 437 with the
// Unicode Path field, in both headers, giving it in UTF-8.
inline RawZipEntry unicode_named(std::string cp437_name, std::string_view utf8_name, std::string data) {
  std::string field = unicode_path_field(utf8_name, crc_of(cp437_name));
  return {std::move(cp437_name), std::move(data), field, field};
}

}  // namespace orvex::testing
