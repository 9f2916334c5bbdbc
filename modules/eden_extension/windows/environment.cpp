#include <windows.h>

#include <string>

#include "eden_extension/environment.h"

namespace orvex::eden_extension {

// The variable as UTF-16, turned into UTF-8; a lone surrogate makes it invalid text.
EnvValue read_orvex_eden() {
  DWORD needed = ::GetEnvironmentVariableW(L"ORVEX_EDEN", nullptr, 0);
  if (needed == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {};
    return EnvValue{true, true, {}};  // present and empty
  }
  std::wstring wide(needed, L'\0');
  DWORD n = ::GetEnvironmentVariableW(L"ORVEX_EDEN", wide.data(), needed);
  if (n == 0 || n >= needed) return EnvValue{true, false, {}};
  wide.resize(n);
  int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(n),
                                    nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return EnvValue{true, false, {}};
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(n), text.data(),
                        bytes, nullptr, nullptr);
  return EnvValue{true, true, std::move(text)};
}

}  // namespace orvex::eden_extension
