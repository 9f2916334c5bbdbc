#pragma once
// The one HTTP client of the launcher: blocking requests that return once the headers are in,
// bodies read in pieces, connections kept for reuse, and transfers that another thread can end.
//
//   auto client = net::HttpClient::create();          // built once, shared by every thread
//   net::Request req{.url = base + "/api/launcher/v1/servers"};
//   req.bearer = token;
//   req.time_limit = std::chrono::seconds(30);
//   auto reply = (*client)->send(std::move(req));     // error: no reply at all
//   if (reply) { reply->status(); reply->read_all(); } // error here: a failed body read

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/version.h"

namespace orvex::net {

inline constexpr std::string_view kUserAgent = kLauncherUserAgent;

using Headers = std::vector<std::pair<std::string, std::string>>;

// How much of a reply body is read into memory when the caller names no limit.
inline constexpr uint64_t kDefaultBodyLimit = 16ull << 20;

// "the reply is larger than 16 MiB": a body past the reader's limit.
std::string body_too_large_text(uint64_t limit);
bool is_body_too_large(const Error& error);

struct ClientOptions {
  std::string user_agent{kUserAgent};
  std::chrono::milliseconds connect_limit{15'000};
  // Idle connections older than this are closed instead of reused.
  std::chrono::seconds idle_keep{45};
  // A transfer without a time limit ends with a transport error when nothing arrives for
  // this long, so a peer that stops sending cannot hang a download forever.
  std::chrono::milliseconds stall_limit{60'000};
  // Certificate authorities (PEM, one or more) trusted besides the system's store.
  std::string extra_ca_pem;
  // Where the system's certificate authorities are: a file of them (PEM) and a folder of one
  // file each, named by subject hash. None: where libcurl was built to look. Tests stand in here.
  struct CaSources {
    std::string file;
    std::string folder;
  };
  std::optional<CaSources> system_cas;
  long max_redirects = 10;
};

struct Request {
  std::string method = "GET";
  // Sent exactly as given: no dot-segment squashing, no re-escaping.
  std::string url;
  Headers headers;
  // Sent as "Authorization: Bearer {}", and only to the host of `url` (never after a
  // redirect to another host, port or scheme).
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  // The Content-Type of `body`; none sends no Content-Type at all.
  std::string content_type;
  // The whole exchange, from connecting until the body has been read; none means no limit.
  std::optional<std::chrono::milliseconds> time_limit;
  // Above 0: "Range: bytes={}-".
  uint64_t range_start = 0;
  // Overrides the client's stall limit; by default it applies only without a time limit.
  std::optional<std::chrono::milliseconds> stall_limit;
  // Looked at for every read of the body and several times a second while the transfer waits;
  // true ends it with the cancelled error. Called on the thread that sends or reads.
  std::function<bool()> abort;

  // A compact JSON body with Content-Type "application/json".
  Request& json(std::string text) {
    body = std::move(text);
    content_type = "application/json";
    return *this;
  }
};

struct Transfer;

// A reply whose status line and headers are in; the body is read on demand, at most about
// 1 MiB ahead of the reader. Dropping a reply before its end closes the connection. A reply
// is used by one thread at a time; it may outlive its client.
class Reply {
 public:
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  ~Reply();

  int status() const;
  // The declared length of the body (Content-Length), when there is one.
  std::optional<uint64_t> content_length() const;
  // The final reply's header lines in order, names as sent.
  const Headers& headers() const;
  // The last value of a header, name compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // The address that answered, after redirects.
  const std::string& url() const;

  // Reads up to out.size() (more than 0) bytes; 0 at the end of the body. A transport failure, the time
  // limit, the stall limit or an abort (the cancelled error) fail the read.
  Result<size_t> read(std::span<char> out);
  // Reads the rest of the body, failing as soon as the body (or its declared length) passes `limit`.
  Result<std::string> read_all(uint64_t limit = kDefaultBodyLimit);

 private:
  friend class HttpClient;
  explicit Reply(std::unique_ptr<Transfer> t);
  std::unique_ptr<Transfer> t_;
};

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocks until the final reply's headers are in (after redirects) or the exchange fails.
  // Safe to call from any number of threads at once.
  Result<Reply> send(Request request) const;

  const ClientOptions& options() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvex::net
