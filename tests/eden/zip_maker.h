#pragma once
// Draft archives for the install tests, made with libzip.

#include <gtest/gtest.h>
#include <zip.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvex::testing {

// A zip of the given entries; a name ending in '/' is a directory entry. Entries are
// deflated, or stored, or compressed with `method` when one is given.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries, bool stored = false,
                            std::optional<zip_int32_t> method = std::nullopt) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_source_keep(buffer);
  std::vector<std::string> keep;
  keep.reserve(entries.size());
  for (const auto& [name, content] : entries) {
    if (name.ends_with('/')) {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    keep.push_back(content);
    zip_source_t* src = zip_source_buffer(archive, keep.back().data(), keep.back().size(), 0);
    zip_int64_t index = zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_RAW);
    EXPECT_GE(index, 0) << name;
    if (stored || method) {
      EXPECT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method.value_or(ZIP_CM_STORE), 0), 0);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::string out;
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  out.resize(static_cast<size_t>(zip_source_tell(buffer)));
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  if (out.empty()) out = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  return out;
}

// Each occurrence of `from` in the archive's bytes (names stand in both headers) becomes `to`.
inline std::string patched(std::string zip, std::string_view from, std::string_view to) {
  for (size_t at = zip.find(from); at != std::string::npos; at = zip.find(from, at + to.size()))
    zip.replace(at, from.size(), to);
  return zip;
}

// The archive with every entry's uncompressed size declared as `size`, in both headers.
inline std::string with_declared_size(std::string zip, uint32_t size) {
  char le[4] = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                static_cast<char>(size >> 24)};
  for (size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (zip.compare(at, 4, "PK\x03\x04", 4) == 0) zip.replace(at + 22, 4, le, 4);
    if (zip.compare(at, 4, "PK\x01\x02", 4) == 0) zip.replace(at + 24, 4, le, 4);
  }
  return zip;
}

}  // namespace orvex::testing
