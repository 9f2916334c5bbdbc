#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "missioncache/digest.h"
#include "missioncache/hash_memo.h"
#include "missioncache/mission_cache.h"

namespace orvex::missions {
namespace {

constexpr size_t kChunk = 65536;

// Streams the body into the open partial file; the caller closes and removes it.
Status receive(net::Reply& reply, int fd, const MissionFetch& fetch) {
  Sha256Stream sha;
  uint64_t total = 0;
  std::array<char, kChunk> buf;
  for (;;) {
    auto n = reply.read(buf);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    total += *n;
    if (total > fetch.size)
      return fail(fmt::format("the server sent more than the {} bytes it listed", fetch.size));
    std::string_view chunk(buf.data(), *n);
    sha.update(chunk);
    if (auto w = write_all(fd, chunk); !w) return w;
  }
  if (::fsync(fd) != 0) return fail(errno_error(errno));
  if (total != fetch.size || sha.hex() != fetch.sha256) return fail("the download doesn't match the server's file");
  return {};
}

}  // namespace

Status download_mission(const ApiClient& api, const fs::path& folder, const MissionFetch& fetch) {
  const std::string shown = quote_ends(utf8_lossy(fetch.file_name));
  // Only a checked name is ever joined to the cache folder.
  if (!is_safe_mission_file_name(fetch.file_name))
    return fail(Error("the file name isn't allowed in Arma's mission cache").context(fmt::format("saving {}", shown)));
  auto reply = get_session_mission(api, fetch.session_id, fetch.file_name);
  if (!reply) return fail(std::move(reply.error()));
  auto checked = check_response(std::move(*reply), fmt::format("the mission {}", shown));
  if (!checked) return fail(std::move(checked.error()));
  if (auto made = create_dirs(folder); !made)
    return fail(std::move(made.error()).context(fmt::format("creating {}", folder.string())));

  const fs::path target = folder / fetch.file_name;
  const fs::path partial = folder / (fetch.file_name + std::string(kPartialSuffix));
  auto saving = [&](Error e) {
    ::unlink(partial.c_str());
    return fail(std::move(e).context(fmt::format("saving {}", shown)));
  };
  // A leftover (or planted link) goes first, so the download never writes through a link.
  ::unlink(partial.c_str());
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return saving(errno_error(errno));
  auto received = receive(*checked, fd, fetch);
  int closed = ::close(fd);
  if (!received) return saving(std::move(received.error()));
  if (closed != 0) return saving(errno_error(errno));
  if (::rename(partial.c_str(), target.c_str()) != 0) return saving(errno_error(errno));
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) store_mission_hash(target, st, fetch.sha256);
  return {};
}

FetchedMissions fetch_missions_ahead(const ApiClient& api, const fs::path& folder,
                                     const std::vector<Session>& sessions) {
  FetchedMissions out;
  for (const MissionFetch& fetch : missions_to_prefetch(sessions)) {
    if (mission_file_cached(folder, fetch)) continue;
    if (auto done = download_mission(api, folder, fetch); done)
      out.downloaded.push_back(fetch.file_name);
    else
      out.failures.emplace_back(fetch.file_name, done.error().full_text());
  }
  return out;
}

}  // namespace orvex::missions
