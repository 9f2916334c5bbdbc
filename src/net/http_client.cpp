#include "net/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <cstring>
#include <mutex>

#include "base/text.h"

namespace orvex::net {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Body bytes held ahead of the reader before the transfer is paused.
constexpr size_t kBufferCap = 1 << 20;
// How often a waiting transfer looks at its abort check.
constexpr std::chrono::milliseconds kAbortPoll{25};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

Error curl_error(CURLcode code, const char* detail) {
  if (detail && *detail) {
    std::string_view d(detail);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.remove_suffix(1);
    return Error(std::string(d));
  }
  return Error(curl_easy_strerror(code));
}

// A multi handle with the connections it keeps; each transfer gets a fresh easy handle, so
// nothing of an abandoned transfer (a paused write, say) carries over to the next.
struct PoolEntry {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  SteadyClock::time_point last_used{};
};

void destroy(PoolEntry& e) {
  if (e.easy) curl_easy_cleanup(e.easy);
  if (e.multi) curl_multi_cleanup(e.multi);
  e = {};
}

}  // namespace

// Each transfer runs in its own multi handle, taken from a pool; a multi handle keeps its
// connections between transfers, so consecutive requests reuse them. (Sharing one connection
// cache between threads through a share handle is not supported by libcurl.)
struct HttpClient::Impl {
  ClientOptions options;
  std::vector<X509*> extra_cas;
  // The system's authorities as libcurl is given them, see ca_sources.
  ClientOptions::CaSources cas;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  std::mutex pool_mutex;
  std::vector<PoolEntry> pool;

  ~Impl() {
    for (auto& e : pool) destroy(e);
    if (share) curl_share_cleanup(share);
    for (X509* c : extra_cas) X509_free(c);
  }

  Result<PoolEntry> acquire() {
    std::vector<PoolEntry> stale;
    PoolEntry entry;
    {
      std::lock_guard lock(pool_mutex);
      auto now = SteadyClock::now();
      auto keep = std::chrono::duration_cast<SteadyClock::duration>(options.idle_keep);
      std::erase_if(pool, [&](PoolEntry& e) {
        if (now - e.last_used <= keep) return false;
        stale.push_back(e);
        return true;
      });
      if (!pool.empty()) {
        entry = pool.back();
        pool.pop_back();
      }
    }
    for (auto& e : stale) destroy(e);
    if (!entry.multi) entry.multi = curl_multi_init();
    entry.easy = curl_easy_init();
    if (!entry.multi || !entry.easy) {
      destroy(entry);
      return fail("couldn't start an HTTP transfer");
    }
    return entry;
  }

  void release(PoolEntry entry) {
    if (entry.easy) curl_easy_cleanup(entry.easy);
    entry.easy = nullptr;
    entry.last_used = SteadyClock::now();
    std::lock_guard lock(pool_mutex);
    pool.push_back(entry);
  }

  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<size_t>(data)].lock();
  }
  static void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<size_t>(data)].unlock();
  }

  static CURLcode add_cas(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<Impl*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // The store may be cached between connections; a certificate already there is fine.
    for (X509* c : self->extra_cas) X509_STORE_add_cert(store, c);
    ERR_clear_error();
    return CURLE_OK;
  }
};

struct Transfer {
  std::shared_ptr<HttpClient::Impl> impl;
  PoolEntry entry;
  bool added = false;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_slist* header_list = nullptr;
  std::string body;

  std::function<bool()> abort;
  std::optional<std::chrono::milliseconds> stall_limit;
  SteadyClock::time_point last_byte = SteadyClock::now();

  // Header block being received; redirects and interim replies have blocks of their own.
  int pending_status = 0;
  Headers pending_headers;
  bool follow_redirects = true;

  bool headers_done = false;
  int status = 0;
  Headers headers;
  std::optional<uint64_t> content_length;
  std::string url;

  std::string buffer;
  size_t buffer_pos = 0;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::optional<Error> failure;

  size_t available() const { return buffer.size() - buffer_pos; }

  ~Transfer() {
    if (added) curl_multi_remove_handle(entry.multi, entry.easy);
    // An unfinished transfer has had its connection closed by the removal above.
    if (entry.multi) impl->release(entry);
    if (header_list) curl_slist_free_all(header_list);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->last_byte = SteadyClock::now();
    if (t->headers_done) return n;  // trailers
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->pending_status = 0;
      t->pending_headers.clear();
      auto sp = line.find(' ');
      if (sp != std::string_view::npos && line.size() >= sp + 4) {
        int code = 0;
        for (char c : line.substr(sp + 1, 3)) {
          if (c < '0' || c > '9') return n;
          code = code * 10 + (c - '0');
        }
        t->pending_status = code;
      }
      return n;
    }
    if (line.empty()) {
      int code = t->pending_status;
      if (code >= 100 && code < 200) return n;
      bool redirect = code >= 300 && code < 400 && t->follow_redirects &&
                      std::any_of(t->pending_headers.begin(), t->pending_headers.end(),
                                  [](const auto& h) { return equals_ignore_ascii_case(h.first, "location"); });
      if (redirect) return n;  // libcurl follows it (or fails the transfer)
      t->status = code;
      t->headers = std::move(t->pending_headers);
      t->pending_headers.clear();
      t->headers_done = true;
      return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->pending_headers.empty()) {
      t->pending_headers.back().second += " ";
      t->pending_headers.back().second += trim(line);
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t->pending_headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->available() >= kBufferCap) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->buffer_pos == t->buffer.size()) {
      t->buffer.clear();
      t->buffer_pos = 0;
    }
    t->buffer.append(data, n);
    t->last_byte = SteadyClock::now();
    if (!t->headers_done) {
      t->status = t->pending_status;
      t->headers = std::move(t->pending_headers);
      t->headers_done = true;
    }
    return n;
  }

  Error transport_error() const { return curl_error(result, error_buffer); }

  // Drives the transfer until `ready` holds or it ends; an abort or a stall fails it for good.
  template <class Ready>
  Status pump(Ready ready) {
    if (failure) return fail(*failure);
    auto waiting_since = SteadyClock::now();
    for (;;) {
      if (paused && available() == 0) {
        paused = false;
        waiting_since = SteadyClock::now();
        curl_easy_pause(entry.easy, CURLPAUSE_CONT);
        if (ready()) return {};
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(entry.multi, &running);
      if (mc != CURLM_OK) return stop(Error(curl_multi_strerror(mc)));
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(entry.multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == entry.easy) {
          done = true;
          result = msg->data.result;
        }
      }
      if (ready() || done) return {};
      if (abort && abort()) return stop(Error::cancelled());
      auto wait = std::chrono::milliseconds(kAbortPoll);
      if (stall_limit) {
        auto since = std::max(last_byte, waiting_since);
        auto idle = SteadyClock::now() - since;
        if (idle >= *stall_limit)
          return stop(Error(fmt::format("the transfer stalled: nothing arrived for {}", duration_text(*stall_limit))));
        auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(*stall_limit - idle);
        wait = std::min(wait, left_ms);
      }
      long curl_wait = -1;
      curl_multi_timeout(entry.multi, &curl_wait);
      if (curl_wait >= 0) wait = std::min(wait, std::chrono::milliseconds(curl_wait));
      if (wait.count() > 0) curl_multi_poll(entry.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  Status stop(Error e) {
    failure = e;
    return fail(std::move(e));
  }
};

namespace {

// A folder OpenSSL can look authorities up in: one named by a subject hash, "5ed36f99.0".
bool is_hashed_folder(const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() >= 10 && name[8] == '.' &&
        std::all_of(name.begin(), name.begin() + 8, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) &&
        std::all_of(name.begin() + 9, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

// Given a CA file, libcurl reads the whole of it for every new connection (with a folder beside
// it, as Debian's libcurl has by default) or once per connection pool: some 140 authorities,
// about 20 ms of CPU each time. From a folder it reads only the one authority a handshake asks
// for. So where the system has a folder OpenSSL can look in it is given alone (the same
// authorities as its file on the systems that have both), else the file alone.
ClientOptions::CaSources ca_sources(const ClientOptions& options) {
  ClientOptions::CaSources found;
  if (options.system_cas) {
    found = *options.system_cas;
  } else {
#if LIBCURL_VERSION_NUM >= 0x075400  // the built-in sources can be read from 7.84 on
    if (CURL* probe = curl_easy_init()) {
      char* file = nullptr;
      char* folder = nullptr;
      curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
      curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder);
      if (file) found.file = file;
      if (folder) found.folder = folder;
      curl_easy_cleanup(probe);
    }
#endif
  }
  if (found.file.empty()) return found;
  if (!found.folder.empty() && is_hashed_folder(found.folder)) found.file.clear();
  else found.folder.clear();
  return found;
}

std::string redirect_protocols(std::string_view url) {
  auto colon = url.find(':');
  std::string scheme = colon == std::string_view::npos ? "" : ascii_lower(url.substr(0, colon));
  return scheme == "https" ? "https" : "http";
}

Result<std::vector<X509*>> parse_cas(const std::string& pem) {
  std::vector<X509*> out;
  if (pem.empty()) return out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return fail("couldn't read the certificate authorities");
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.push_back(cert);
  BIO_free(bio);
  ERR_clear_error();
  if (out.empty()) return fail("no certificate authority found in the given PEM text");
  return out;
}

}  // namespace

Reply::Reply(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&&) noexcept = default;
Reply::~Reply() = default;

int Reply::status() const { return t_->status; }
std::optional<uint64_t> Reply::content_length() const { return t_->content_length; }
const Headers& Reply::headers() const { return t_->headers; }
const std::string& Reply::url() const { return t_->url; }

std::optional<std::string> Reply::header(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [k, v] : t_->headers)
    if (equals_ignore_ascii_case(k, name)) found = v;
  return found;
}

Result<size_t> Reply::read(std::span<char> out) {
  Transfer& t = *t_;
  if (out.empty()) return 0;
  // Looked at for every piece: a body that comes faster than it is read never leaves the reader
  // waiting on the transfer, where it is looked at too.
  if (t.abort && t.abort()) {
    t.failure = Error::cancelled();
    return fail(*t.failure);
  }
  if (t.available() == 0) {
    if (auto r = t.pump([&] { return t.available() > 0; }); !r) return fail(std::move(r.error()));
    if (t.available() == 0) {
      if (t.done && t.result != CURLE_OK) {
        t.failure = t.transport_error();
        return fail(*t.failure);
      }
      return 0;
    }
  }
  size_t n = std::min(out.size(), t.available());
  std::memcpy(out.data(), t.buffer.data() + t.buffer_pos, n);
  t.buffer_pos += n;
  return n;
}

std::string body_too_large_text(uint64_t limit) {
  if (limit >= (1ull << 20) && limit % (1ull << 20) == 0) return fmt::format("the reply is larger than {} MiB", limit >> 20);
  if (limit >= 1024 && limit % 1024 == 0) return fmt::format("the reply is larger than {} KiB", limit >> 10);
  return fmt::format("the reply is larger than {} bytes", limit);
}

bool is_body_too_large(const Error& error) {
  return error.chain().back().starts_with("the reply is larger than ");
}

Result<std::string> Reply::read_all(uint64_t limit) {
  if (auto declared = content_length(); declared && *declared > limit) return fail(body_too_large_text(limit));
  std::string all;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    auto n = read(chunk);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return all;
    if (*n > limit - all.size()) return fail(body_too_large_text(limit));
    all.append(chunk.data(), *n);
  }
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const ClientOptions& HttpClient::options() const { return impl_->options; }

Result<std::shared_ptr<HttpClient>> HttpClient::create(ClientOptions options) {
  global_init();
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  auto cas = parse_cas(impl->options.extra_ca_pem);
  if (!cas) return fail(std::move(cas.error()).context("couldn't build the HTTP client"));
  impl->extra_cas = std::move(*cas);
  impl->cas = ca_sources(impl->options);
  impl->share = curl_share_init();
  if (!impl->share) return fail("couldn't build the HTTP client");
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock_share);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_share);
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

Result<Reply> HttpClient::send(Request request) const {
  auto entry = impl_->acquire();
  if (!entry) return fail(std::move(entry.error()));
  auto t = std::make_unique<Transfer>();
  t->impl = impl_;
  t->entry = *entry;
  t->abort = std::move(request.abort);
  t->stall_limit = request.stall_limit;
  if (!t->stall_limit && !request.time_limit) t->stall_limit = impl_->options.stall_limit;
  const ClientOptions& o = impl_->options;
  CURL* e = t->entry.easy;

  auto add_header = [&](const std::string& line) { t->header_list = curl_slist_append(t->header_list, line.c_str()); };
  for (const auto& [k, v] : request.headers) add_header(k + ": " + v);
  if (request.bearer) add_header("Authorization: Bearer " + *request.bearer);
  if (request.range_start > 0) add_header(fmt::format("Range: bytes={}-", request.range_start));
  // libcurl adds a form Content-Type to every POST; a body of ours says its own.
  add_header(request.content_type.empty() ? "Content-Type:" : "Content-Type: " + request.content_type);
  add_header("Expect:");

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(request.url).c_str());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, o.max_redirects);
  curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_limit.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, request.time_limit ? static_cast<long>(std::max<int64_t>(1, request.time_limit->count())) : 0L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_keep.count()));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  if (const auto& cas = impl_->cas; !cas.file.empty() || !cas.folder.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, cas.file.empty() ? nullptr : cas.file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, cas.folder.empty() ? nullptr : cas.folder.c_str());
  }
  if (!impl_->extra_cas.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::add_cas);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, impl_.get());
  }

  const std::string& method = request.method;
  if (request.body || method == "POST") {
    t->body = request.body.value_or("");
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (CURLMcode mc = curl_multi_add_handle(t->entry.multi, e); mc != CURLM_OK)
    return fail(Error(curl_multi_strerror(mc)));
  t->added = true;

  if (auto r = t->pump([&] { return t->headers_done; }); !r) return fail(std::move(r.error()));
  if (!t->headers_done) {
    if (t->result != CURLE_OK) return fail(t->transport_error());
    t->status = t->pending_status;
    t->headers = std::move(t->pending_headers);
    t->headers_done = true;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    t->content_length = static_cast<uint64_t>(length);
  char* effective = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) t->url = effective;
  return Reply(std::move(t));
}

}  // namespace orvex::net
