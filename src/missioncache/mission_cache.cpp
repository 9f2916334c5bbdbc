#include "missioncache/mission_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include <openssl/evp.h>

#include "base/text.h"
#include "missioncache/digest.h"
#include "missioncache/hash_memo.h"
#include "proton/prefix.h"

namespace orvex::missions {
namespace {

constexpr size_t kChunk = 65536;

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The code points of valid UTF-8, one at a time.
bool next_code_point(std::string_view s, size_t& i, char32_t& cp) {
  if (i >= s.size()) return false;
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return true;
}

bool forbidden(char32_t c) {
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> hash_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Sha256Stream sha;
  std::array<char, kChunk> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    sha.update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return sha.hex();
}

}  // namespace

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
}

void Sha256Stream::update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

std::string Sha256Stream::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), md, &len);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

std::optional<fs::path> mission_cache_in(const fs::path& local_app_data) {
  fs::path arma = local_app_data / "Arma 3";
  if (!is_folder(arma)) return std::nullopt;
  return arma / "MPMissionsCache";
}

std::optional<fs::path> prefix_mission_cache_dir(const std::optional<proton::ProtonInstall>& install) {
  if (!install) return std::nullopt;
  return mission_cache_in(proton::prefix_user_dir(*install) / "AppData" / "Local");
}

std::optional<fs::path> mission_cache_dir(const Host& host, const Settings& settings) {
  if (!settings.arma_exe) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*settings.arma_exe, ec)) return std::nullopt;
  auto install = proton::find_proton(host, *settings.arma_exe, settings.proton_dir);
  if (!install) return std::nullopt;
  return prefix_mission_cache_dir(*install);
}

bool is_safe_mission_file_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  if (!ends_with_ignore_ascii_case(name, ".pbo")) return false;
  if (name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  // A text that isn't UTF-8 has no characters to check; it never becomes a file name.
  if (!is_valid_utf8(name)) return false;
  size_t i = 0;
  char32_t c = 0;
  while (next_code_point(name, i, c))
    if (forbidden(c)) return false;
  return true;
}

std::optional<MissionFetch> mission_candidate(int64_t session_id, const SessionMission& m) {
  if (!m.filename || !m.size || !m.sha256 || m.installed != true) return std::nullopt;
  if (!is_safe_mission_file_name(*m.filename)) return std::nullopt;
  return MissionFetch{session_id, *m.filename, *m.size, ascii_lower(*m.sha256)};
}

void mark_cached_missions(const std::optional<fs::path>& folder, std::vector<Session>& sessions) {
  for (Session& s : sessions)
    for (SessionMission& m : s.missions) m.cached.reset();
  if (!folder) return;
  for (Session& s : sessions)
    for (SessionMission& m : s.missions)
      if (auto fetch = mission_candidate(s.id, m)) m.cached = mission_file_cached(*folder, *fetch);
}

std::vector<MissionFetch> missions_to_prefetch(const std::vector<Session>& sessions) {
  std::vector<MissionFetch> out;
  std::set<std::string> taken;
  for (const Session& s : sessions) {
    for (const SessionMission& m : s.missions) {
      auto fetch = mission_candidate(s.id, m);
      if (!fetch || fetch->size > kPrefetchSizeLimit) continue;
      if (!taken.insert(ascii_lower(fetch->file_name)).second) continue;
      out.push_back(std::move(*fetch));
    }
  }
  return out;
}

bool mission_file_cached(const fs::path& folder, const MissionFetch& fetch) {
  // Checked again here: the name is joined to the folder below.
  if (!is_safe_mission_file_name(fetch.file_name)) return false;
  fs::path path = folder / fetch.file_name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) != fetch.size) return false;
  auto digest = mission_hash_memo().lookup(path, fetch.size, file_time(st));
  if (!digest) {
    digest = hash_file(path);
    if (!digest) return false;
    store_mission_hash(path, st, *digest);
  }
  return *digest == fetch.sha256;
}

}  // namespace orvex::missions
