#pragma once
// Zip archives laid out byte by byte, for what the zip writer won't make itself: the Info-ZIP
// Unicode Path field of common tools, written beside a stored name in another code page.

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

// Stored entries with the given names and extra fields, made on Unix.
inline std::string raw_zip(const std::vector<RawZipEntry>& entries) {
  std::string out, directory;
  for (const auto& e : entries) {
    uint32_t crc = crc_of(e.data);
    uint64_t offset = out.size();
    out += std::string("PK\x03\x04", 4) + little_endian(20, 2) + little_endian(0, 2) + little_endian(0, 2) +
           little_endian(0, 2) + little_endian(0x21, 2) + little_endian(crc, 4) + little_endian(e.data.size(), 4) +
           little_endian(e.data.size(), 4) + little_endian(e.name.size(), 2) + little_endian(e.local_extra.size(), 2) +
           e.name + e.local_extra + e.data;
    uint32_t mode = e.name.ends_with('/') ? 040755 : 0100644;
    directory += std::string("PK\x01\x02", 4) + little_endian(0x0314, 2) + little_endian(20, 2) + little_endian(0, 2) +
                 little_endian(0, 2) + little_endian(0, 2) + little_endian(0x21, 2) + little_endian(crc, 4) +
                 little_endian(e.data.size(), 4) + little_endian(e.data.size(), 4) + little_endian(e.name.size(), 2) +
                 little_endian(e.central_extra.size(), 2) + little_endian(0, 2) + little_endian(0, 2) +
                 little_endian(0, 2) + little_endian(static_cast<uint64_t>(mode) << 16, 4) + little_endian(offset, 4) +
                 e.name + e.central_extra;
  }
  uint64_t at = out.size();
  out += directory;
  out += std::string("PK\x05\x06", 4) + little_endian(0, 2) + little_endian(0, 2) + little_endian(entries.size(), 2) +
         little_endian(entries.size(), 2) + little_endian(directory.size(), 4) + little_endian(at, 4) +
         little_endian(0, 2);
  return out;
}

// An entry as a Windows zip tool writes a non-ASCII name: the name in code page 437 with the
// Unicode Path field, in both headers, giving it in UTF-8.
inline RawZipEntry unicode_named(std::string cp437_name, std::string_view utf8_name, std::string data) {
  std::string field = unicode_path_field(utf8_name, crc_of(cp437_name));
  return {std::move(cp437_name), std::move(data), field, field};
}

}  // namespace orvex::testing
