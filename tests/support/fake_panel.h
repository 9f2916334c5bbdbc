#pragma once
// A community panel for tests: a real HTTP or HTTPS server on 127.0.0.1 (port chosen by the
// system) that serves the launcher API under "/api/launcher/v1" from records the test sets,
// checks bearer tokens, serves mod files with or without Range support, runs the browser
// sign-in with a real PKCE S256 check, can misbehave per route, and records every request.
//
//   orvex::testing::FakePanel panel;                      // or FakePanel({.https = true})
//   panel.set_servers({{"community", "Test"}, {"servers", nlohmann::json::array()}});
//   panel.set_mod_file(7, "addons/a.pbo", bytes);
//   client GET panel.api() + "/servers" with "Authorization: Bearer " + panel.token()
//   panel.requests()                                      // what the launcher sent
//
// Paths given to the record setters and to `script` are relative to the API root
// ("/servers"); `script_path` takes a full path ("/elsewhere"). Scripts and requests_to match
// the path as sent, still escaped ("/mods/3/files/a%20b.pbo"); mod files and missions are set
// with their plain names. Every setter may be called while the server runs, from any thread.
// A test's client may outlive the panel: stopping ends the panel's side of every connection.
//
// Built-in routes (relative to the API root; all but /info and /auth/* need a valid token,
// otherwise 401 {"error":"unauthenticated"}):
//   GET  /info                         the info record
//   GET  /me                           the player record
//   PUT  /me/steam                     204; the body is recorded
//   POST /logout                       204; the token used is revoked
//   GET  /servers, /sessions           their records
//   GET  /sessions/{id}/missions/{f}   a mission file, stored or generated (Range honoured like mod files)
//   GET  /mods/{id}/manifest           the mod's manifest
//   GET  /mods/{id}/files/{path}       a mod file, stored or generated: "Range: bytes=N-" gives 206 with
//                                      Content-Range, N at or past the end gives 416; with
//                                      set_range_support(false) every request gets 200
//   GET  /me/getting-started           its record; POST stores `checks` and answers the record
//   GET  /auth/sso?redirect_uri&code_challenge&code_challenge_method=S256&state
//                                      the browser sign-in page: 302 to redirect_uri with
//                                      ?code=..&state=.. (or ?error=access_denied&state=..)
//   POST /auth/token {code, code_verifier}
//                                      checks base64url(SHA-256(verifier)) against the
//                                      challenge of that code (one use), then answers
//                                      {token, expires_at, player} and accepts the token
//   GET  /radio                        the radio record (set_radio); 404 until one is set
//   POST /radio/report                 204; see radio_reports()
//   POST /radio/clips/{started_ms}     201; the WAV is kept (radio_clips())
//   PUT  /radio/consent                204; {"enabled": b} becomes the radio record's consent
//   anything set with set_json         its status and body; with set_answer, what it answers
// Anything else is 404 {"error":"not found"}.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_certs.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orvex::testing {

inline constexpr std::string_view kApiRoot = "/api/launcher/v1";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;   // the request target exactly as sent (raw path and query)
  std::string path;     // the target's path, still escaped
  HeaderList headers;   // in name order, not in the order sent
  std::string body;
  std::string connection;  // "address:port" of the client's end; one value per connection

  // The first value of a header, name compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// How one route misbehaves. Fields left unset keep the route's normal reply, so a script can
// slow down or cut off a real mod file as well as replace the reply altogether.
struct RouteScript {
  std::optional<int> status;                 // replaces the reply (with `body`)
  std::string body;
  std::string content_type = "application/json";
  HeaderList headers;                        // added to the reply
  std::chrono::milliseconds delay{0};        // before the status line is sent, or until released
  std::optional<size_t> stall_after;         // body bytes sent, then silence until released
  std::optional<size_t> close_after;         // body bytes sent, then the connection is dropped
  size_t throttle = 0;                       // body bytes per second, 0 = full speed
  int times = 0;                             // 0: every request; N: only the next N requests
  bool chunked = false;                      // the body without a declared length
  std::optional<uint64_t> declared_length;   // Content-Length sent whatever the body's size;
                                             // a shorter body ends with the connection dropped
};

// A file made on demand: `fill` writes the `n` bytes from `offset` on, so a large file needs
// neither memory nor disk. Route scripts change its status only.
struct GeneratedFile {
  uint64_t size = 0;
  std::function<void(uint64_t offset, char* out, size_t n)> fill;
};

struct FakePanelOptions {
  bool https = false;
  // The token the panel accepts from the start.
  std::string token = "test-token";
  // 0: the system picks a free port.
  int port = 0;
};

class FakePanel {
 public:
  explicit FakePanel(FakePanelOptions options = {});
  ~FakePanel();
  FakePanel(const FakePanel&) = delete;
  FakePanel& operator=(const FakePanel&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" or "https://..."
  std::string base() const;
  // base() + "/api/launcher/v1"
  std::string api() const;
  // The test authority that signed the server certificate (empty over plain HTTP).
  const std::string& ca_pem() const { return certs_.ca_pem; }
  const std::string& token() const { return options_.token; }

  // ---- records ----
  void set_info(nlohmann::json info);
  void set_player(nlohmann::json player);
  void set_servers(nlohmann::json servers_resp);
  void set_sessions(nlohmann::json sessions_resp);
  void set_getting_started(nlohmann::json record);
  void set_manifest(int64_t mod_id, nlohmann::json manifest);
  void set_mod_file(int64_t mod_id, std::string path, std::string bytes);
  void set_generated_mod_file(int64_t mod_id, std::string path, GeneratedFile file);
  void set_mission(int64_t session_id, std::string file_name, std::string bytes);
  // A mission made on demand (fake_panel_missions.cpp), for sizes no test should store.
  void set_generated_mission(int64_t session_id, std::string file_name, GeneratedFile file);
  void set_range_support(bool on);
  // Any other endpoint (or a replacement for a built-in one): a fixed status and JSON body.
  void set_json(std::string method, std::string path, nlohmann::json body, int status = 200);
  // An endpoint whose JSON body (status 200) `answer` makes from the request's body; called
  // with the panel's lock held, so answers sharing state see one request at a time. Replaces
  // a set_json record of the same route, and set_json replaces it.
  using Answer = std::function<nlohmann::json(const std::string& body)>;
  void set_answer(std::string method, std::string path, Answer answer);
  // The `checks` last posted to /me/getting-started, null before.
  nlohmann::json posted_checks() const;

  // ---- radio (fake_panel_radio.cpp) ----
  void set_radio(nlohmann::json status);
  // The bodies of POST /radio/report, oldest first.
  std::vector<nlohmann::json> radio_reports() const;
  // The WAV files uploaded, oldest first, with the call's started_ms from the path.
  std::vector<std::pair<int64_t, std::string>> radio_clips() const;

  // ---- tokens and sign-in ----
  void add_token(std::string token);
  void revoke_token(const std::string& token);
  // The sign-in page approves (default) or refuses at once.
  void set_sign_in_approves(bool approve);
  // The token handed out by the next code exchanges; by default "signed-in-token-{n}".
  void set_issued_token(std::string token);
  // What a browser would do with a sign-in link (api() + "/auth/sso?..."): the address the
  // sign-in page sends it on to, the launcher's redirect_uri with code and state. Throws
  // std::runtime_error when the page refuses the link (wrong method, missing challenge...).
  std::string sign_in_redirect(const std::string& link);
  // The authorization codes the sign-in page has handed out, oldest first.
  std::vector<std::string> issued_codes() const;

  // ---- scripting (method "*" matches every method) ----
  void script(std::string method, std::string api_path, RouteScript s);
  void script_path(std::string method, std::string full_path, RouteScript s);
  void clear_scripts();
  // Lets every request received so far go on past its stall or its delay (both also end
  // when the panel stops).
  void release_stalls();
  // The next `free` mod file replies are sent whole; every later one sends its headers and
  // holds its body until release_stalls. None: no mod file reply is held (the default).
  void hold_mod_file_bodies(std::optional<size_t> free);

  // ---- extensions (tests/support/fake_panel_*.cpp) ----
  // Answers a request before every route when it returns true; the request is recorded first.
  using Hook = std::function<bool(const httplib::Request&, httplib::Response&)>;
  void set_hook(Hook hook);
  bool accepts_token(const std::string& token) const;

  // ---- what was sent ----
  std::vector<RecordedRequest> requests() const;
  // The requests whose path (without query) is api() path + api_path.
  std::vector<RecordedRequest> requests_to(std::string_view api_path) const;
  void clear_requests();
  // Distinct client connections seen since the start (or since clear_requests).
  size_t connection_count() const;

 private:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    HeaderList headers;
    // Instead of `body`: the generated file from `generated_from` on.
    std::shared_ptr<const GeneratedFile> generated;
    uint64_t generated_from = 0;
  };
  void handle(const httplib::Request& req, httplib::Response& res);
  Reply route(const httplib::Request& req, const std::string& method, const std::string& path);
  std::optional<RouteScript> take_script(const std::string& method, const std::string& path);
  Reply serve_bytes(const httplib::Request& req, const std::string& bytes);
  void serve_unsized(httplib::Response& res, Reply reply, const RouteScript& script);
  Reply serve_generated(const httplib::Request& req, std::shared_ptr<const GeneratedFile> file);
  Reply sign_in_page(const std::map<std::string, std::string>& query);
  Reply token_exchange(const httplib::Request& req);
  // The radio routes; called with the lock held.
  std::optional<Reply> radio_route(const std::string& method, const std::string& sub, const std::string& body);
  bool wait_stopping(std::chrono::milliseconds d);
  // Waits out a reply's delay, cut short by release_stalls after `generation` was read; true
  // when the panel is stopping.
  bool delay(std::chrono::milliseconds d, uint64_t generation);
  // Waits until release_stalls is called after `generation` was read, or the panel stops.
  bool stall(uint64_t generation);

  FakePanelOptions options_;
  TestCertificates certs_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  uint64_t stall_generation_ = 0;
  std::optional<size_t> free_mod_file_bodies_;

  std::map<std::pair<std::string, std::string>, Reply> records_;
  std::map<std::pair<std::string, std::string>, Answer> answers_;
  std::map<std::pair<int64_t, std::string>, std::string> mod_files_;
  std::map<std::pair<int64_t, std::string>, std::shared_ptr<const GeneratedFile>> generated_files_;
  std::map<std::pair<int64_t, std::string>, std::string> missions_;
  std::map<std::pair<int64_t, std::string>, std::shared_ptr<const GeneratedFile>> generated_missions_;
  bool ranges_ = true;
  nlohmann::json posted_checks_;
  std::set<std::string> tokens_;
  bool approve_ = true;
  std::string issued_token_;
  int issued_count_ = 0;
  struct PendingCode {
    std::string challenge;
  };
  std::map<std::string, PendingCode> codes_;
  std::vector<std::string> issued_codes_;
  std::vector<std::pair<std::pair<std::string, std::string>, RouteScript>> scripts_;
  std::vector<RecordedRequest> requests_;
  Hook hook_;
  std::optional<nlohmann::json> radio_;
  std::vector<nlohmann::json> radio_reports_;
  std::vector<std::pair<int64_t, std::string>> radio_clips_;
};

// Percent-decoding of one path segment or query part ("+" stays "+").
std::string percent_decode(std::string_view s);
// base64url without padding, as PKCE uses it.
std::string base64url(std::string_view bytes);
std::string sha256(std::string_view bytes);

}  // namespace orvex::testing
