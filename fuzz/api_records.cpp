// The community's records and the stored sign-in file, each read by the launcher's own reader.
// Every input goes to every reader. Where the launcher writes the record too, what a reader
// accepts is written, and the text written must read back to the same record.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

// What a reader accepts, written back, reads as the same record.
template <class Read, class Write, class Same>
void round_trip(std::string_view text, Read read, Write write, Same same) {
  auto record = read(text);
  if (!record) return;
  auto again = read(write(*record));
  require(again && same(*record, *again));
}

template <class T>
Result<T> read_record(std::string_view text) {
  return json::parse_as<T>(text);
}

template <class T>
std::string write_record(const T& record) {
  auto written = json::to_json(record);
  require(written.has_value());
  return *written;
}

constexpr auto kEqual = [](const auto& a, const auto& b) { return a == b; };

void servers(std::string_view text) {
  if (auto list = read_servers_resp(text)) (void)servers_view_json(*list);
}

void sessions(std::string_view text) { (void)read_sessions_resp(text); }

void getting_started(std::string_view text) {
  // The page's copy has the record's own keys, so it reads back too; the checklist is passed
  // on as it came, with its object keys sorted.
  round_trip(text, read_getting_started, getting_started_json, [](const GettingStarted& a, const GettingStarted& b) {
    return a.training_server_id == b.training_server_id && getting_started_json(a) == getting_started_json(b);
  });
}

void token_reply(std::string_view text) {
  round_trip(text, read_record<TokenResp>, write_record<TokenResp>, [](const TokenResp& a, const TokenResp& b) {
    return a.token == b.token && a.expires_at == b.expires_at && a.player == b.player;
  });
}

void teamspeak_link(std::string_view text) {
  round_trip(text, read_record<teamspeak::TsLinkStatus>, teamspeak::ts_link_status_json, kEqual);
}

void teamspeak_online(std::string_view text) {
  round_trip(text, read_record<std::vector<teamspeak::TsOnlineClient>>, teamspeak::ts_online_json, kEqual);
}

void radio_status(std::string_view text) {
  round_trip(text, read_record<radio::Status>, write_record<radio::Status>,
             [](const radio::Status& a, const radio::Status& b) {
               auto same_call = [](const radio::Call& x, const radio::Call& y) {
                 return x.started_ms == y.started_ms && x.duration_ms == y.duration_ms;
               };
               return a.enabled == b.enabled && a.consent == b.consent && a.verified == b.verified &&
                      a.in_game == b.in_game &&
                      std::equal(a.calls.begin(), a.calls.end(), b.calls.begin(), b.calls.end(), same_call);
             });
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
    {"sign-in token reply", token_reply},
    {"TeamSpeak link", teamspeak_link},
    {"TeamSpeak online", teamspeak_online},
    {"radio status", radio_status},
    {"stored sign-in", stored_sign_in},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = orvex::fuzz::text_of(data, size);
  for (const Kind& kind : kKinds) kind.check(text);
  return 0;
}
