#pragma once
// The names the system's zip reader gives for an archive in memory, to hold the launcher's
// readers to what that reader does where its versions differ.

#include <zip.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::testing {

// The raw names libzip gives for an archive in memory; none when it is empty or libzip won't
// open it.
inline std::optional<std::vector<std::string>> libzip_raw_names(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (!zip) {
    if (source) zip_source_free(source);
    return std::nullopt;
  }
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name) break;
    names.emplace_back(name);
  }
  zip_discard(zip);
  return names;
}

}  // namespace orvex::testing
