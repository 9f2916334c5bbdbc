// The community's records and the stored sign-in file, each read by the launcher's own reader.
// Every input goes to every reader. Where the launcher writes the record too, what a reader
// accepts is written, and the text written must read back to the same record.
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "api/getting_started.h"
#include "api/servers.h"
#include "api/sessions.h"
#include "api/sign_in.h"
#include "auth/sign_in_store.h"
#include "base/json.h"
#include "fuzz_target.h"
#include "teamspeak/identity_link.h"
#include "teamspeak/radio_service.h"

namespace {

using namespace orvex;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// A record read with the JSON layer's reader and written with its writer.
template <class T>
void written_back(std::string_view text) {
  auto record = json::parse_as<T>(text);
  if (!record) return;
  auto written = json::to_json(*record);
  require(written.has_value());
  auto again = json::parse_as<T>(*written);
  require(again.has_value());
  auto rewritten = json::to_json(*again);
  require(rewritten && *rewritten == *written);
}

void servers(std::string_view text) {
  if (auto list = read_servers_resp(text)) (void)servers_view_json(*list);
}

void sessions(std::string_view text) { (void)read_sessions_resp(text); }

void getting_started(std::string_view text) {
  auto record = read_getting_started(text);
  if (!record) return;
  // The page's copy has the record's own keys, so it reads back too.
  const std::string written = getting_started_json(*record);
  auto again = read_getting_started(written);
  require(again && getting_started_json(*again) == written);
}

void teamspeak_link(std::string_view text) {
  auto record = json::parse_as<teamspeak::TsLinkStatus>(text);
  if (!record) return;
  auto again = json::parse_as<teamspeak::TsLinkStatus>(teamspeak::ts_link_status_json(*record));
  require(again && *again == *record);
}

void teamspeak_online(std::string_view text) {
  auto record = json::parse_as<std::vector<teamspeak::TsOnlineClient>>(text);
  if (!record) return;
  auto again = json::parse_as<std::vector<teamspeak::TsOnlineClient>>(teamspeak::ts_online_json(*record));
  require(again && *again == *record);
}

// tokens.json, read and written by the store itself through a file in memory.
class SignInFile {
 public:
  SignInFile() : fd_(::memfd_create("tokens.json", MFD_CLOEXEC)) {
    require(fd_ >= 0);
    store_.set_file("/proc/self/fd/" + std::to_string(fd_));
  }
  void put(std::string_view text) {
    require(::ftruncate(fd_, 0) == 0);
    require(::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
  }
  std::map<std::string, std::string> load() const { return store_.load_private(); }

 private:
  int fd_;
  SignInStore store_{nullptr};
};

void stored_sign_in(std::string_view text) {
  static SignInFile file;
  file.put(text);
  auto map = file.load();
  if (map.empty()) return;
  // What the store writes: the map as compact JSON.
  auto written = json::to_json(map);
  require(written.has_value());
  file.put(*written);
  require(file.load() == map);
}

struct Kind {
  std::string_view name;
  void (*check)(std::string_view text);
};

constexpr Kind kKinds[] = {
    {"servers", servers},
    {"sessions", sessions},
    {"getting started", getting_started},
    {"sign-in token reply", written_back<TokenResp>},
    {"TeamSpeak link", teamspeak_link},
    {"TeamSpeak online", teamspeak_online},
    {"radio status", written_back<radio::Status>},
    {"stored sign-in", stored_sign_in},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = orvex::fuzz::text_of(data, size);
  for (const Kind& kind : kKinds) kind.check(text);
  return 0;
}
