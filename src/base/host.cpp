#include "base/host.h"

#include <pwd.h>
#include <cerrno>
#include <unistd.h>

#include <vector>

namespace orvex {

std::optional<std::filesystem::path> home_folder(const Environment& env) {
  if (auto h = env.get("HOME"); h && !h->empty()) return std::filesystem::path(std::string(*h));
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  for (;;) {
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

Host Host::from_process() {
  Host h;
  h.env = Environment::current();
  h.home = home_folder(h.env);
  return h;
}

}  // namespace orvex
