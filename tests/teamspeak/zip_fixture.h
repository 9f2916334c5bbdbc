#pragma once
// Zip archives made by the tests with libzip: stored, deflated, bzip2, encrypted and
// symbolic-link entries.

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::testing {

struct ZipEntry {
  std::string name;
  std::string bytes;
  enum class Kind { deflate, store, bzip2, encrypted, symlink, folder } kind = Kind::deflate;
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::filesystem::create_directories(path.parent_path());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& e : entries) {
    zip_int64_t i;
    if (e.kind == ZipEntry::Kind::folder) {
      i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
      i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    if (i < 0) throw std::runtime_error(zip_strerror(z));
    auto index = static_cast<zip_uint64_t>(i);
    switch (e.kind) {
      case ZipEntry::Kind::store: zip_set_file_compression(z, index, ZIP_CM_STORE, 0); break;
      case ZipEntry::Kind::bzip2:
        if (zip_set_file_compression(z, index, ZIP_CM_BZIP2, 0) != 0) throw std::runtime_error("no bzip2");
        break;
      case ZipEntry::Kind::encrypted:
        if (zip_file_set_encryption(z, index, ZIP_EM_AES_256, "secret") != 0) throw std::runtime_error("no AES");
        break;
      case ZipEntry::Kind::symlink:
        zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
        break;
      default: break;
    }
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace orvex::testing
