#pragma once
// libzip's sentence for one of its error codes, for the callers that link libzip.

#include <zip.h>

#include <string>

namespace orvex {

// Newer libzip takes errno as the detail of an inconsistency given by its code alone, which
// names a fault the archive doesn't have; such a code is given here without a detail.
inline std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  if (zip_error_system_type(&error) != ZIP_ET_SYS && zip_error_system_type(&error) != ZIP_ET_ZLIB) error.sys_err = 0;
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace orvex
