#include "support/fake_panel.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <stdexcept>

namespace orvex::testing {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lo(x) == lo(y);
  });
}

std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<int64_t> parse_i64(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string random_token(size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("fake panel: no random bytes");
  return base64url(bytes);
}

// The library waits out the keep-alive time of idle connections when it stops; ending the
// panel's side of every connection lets a test finish at once while its client lives on.
void shut_connections_to(int port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    auto name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
    if (ntohs(local.sin_port) != port) continue;
    sockaddr_in peer{};
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    shutdown(fd, SHUT_RDWR);
  }
}

// The query of a request target, decoded as a form ("+" is a blank); a later key wins.
std::map<std::string, std::string> form_query(std::string_view target) {
  std::map<std::string, std::string> out;
  auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  for (auto pair : split(target.substr(q + 1), '&')) {
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    std::replace(key.begin(), key.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    out[percent_decode(key)] = percent_decode(value);
  }
  return out;
}

std::string error_body(std::string_view text) { return nlohmann::json{{"error", text}}.dump(); }

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = at(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("fake panel: SHA-256 failed");
  return std::string(reinterpret_cast<char*>(digest), n);
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

FakePanel::FakePanel(FakePanelOptions options) : options_(std::move(options)) {
  tokens_.insert(options_.token);
  set_info({{"name", "Test Community"}, {"enabled", true}, {"api_version", 1}});
  set_player({{"id", 1}, {"name", "Test Player"}, {"avatar", nullptr}});
  set_servers({{"community", "Test Community"}, {"servers", nlohmann::json::array()}});
  set_sessions({{"timezone", "UTC"}, {"sessions", nlohmann::json::array()}});
  set_getting_started({{"checklist", nullptr}, {"training_server_id", nullptr}});

  if (options_.https) {
    certs_ = TestCertificates::make();
    BIO* cb = BIO_new_mem_buf(certs_.cert_pem.data(), static_cast<int>(certs_.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(certs_.key_pem.data(), static_cast<int>(certs_.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    if (!cert || !key) throw std::runtime_error("fake panel: couldn't load the test certificate");
    server_ = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("fake panel: the server couldn't start");
  server_->new_task_queue = [] { return new httplib::ThreadPool(48); };
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1'000'000);
  server_->set_keep_alive_timeout(30);
  server_->set_read_timeout(30);
  server_->set_write_timeout(30);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  server_->Options(".*", handler);
  if (options_.port > 0) {
    port_ = server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) throw std::runtime_error("fake panel: couldn't bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakePanel::~FakePanel() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  server_->stop();
  shut_connections_to(port_);
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

std::string FakePanel::base() const {
  return std::string(options_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}
std::string FakePanel::api() const { return base() + std::string(kApiRoot); }

void FakePanel::set_json(std::string method, std::string path, nlohmann::json body, int status) {
  std::lock_guard lock(mutex_);
  answers_.erase({method, path});
  records_[{std::move(method), std::move(path)}] = Reply{status, body.dump(), "application/json", {}};
}
void FakePanel::set_answer(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(mutex_);
  records_.erase({method, path});
  answers_[{std::move(method), std::move(path)}] = std::move(answer);
}
void FakePanel::set_info(nlohmann::json info) { set_json("GET", "/info", std::move(info)); }
void FakePanel::set_player(nlohmann::json player) { set_json("GET", "/me", std::move(player)); }
void FakePanel::set_servers(nlohmann::json r) { set_json("GET", "/servers", std::move(r)); }
void FakePanel::set_sessions(nlohmann::json r) { set_json("GET", "/sessions", std::move(r)); }
void FakePanel::set_getting_started(nlohmann::json r) { set_json("GET", "/me/getting-started", std::move(r)); }
void FakePanel::set_manifest(int64_t mod_id, nlohmann::json m) {
  set_json("GET", "/mods/" + std::to_string(mod_id) + "/manifest", std::move(m));
}
void FakePanel::set_mod_file(int64_t mod_id, std::string path, std::string bytes) {
  std::lock_guard lock(mutex_);
  mod_files_[{mod_id, std::move(path)}] = std::move(bytes);
}
void FakePanel::set_generated_mod_file(int64_t mod_id, std::string path, GeneratedFile file) {
  std::lock_guard lock(mutex_);
  generated_files_[{mod_id, std::move(path)}] = std::make_shared<const GeneratedFile>(std::move(file));
}
void FakePanel::set_mission(int64_t session_id, std::string file_name, std::string bytes) {
  std::lock_guard lock(mutex_);
  missions_[{session_id, std::move(file_name)}] = std::move(bytes);
}
void FakePanel::set_range_support(bool on) {
  std::lock_guard lock(mutex_);
  ranges_ = on;
}
nlohmann::json FakePanel::posted_checks() const {
  std::lock_guard lock(mutex_);
  return posted_checks_;
}
void FakePanel::add_token(std::string token) {
  std::lock_guard lock(mutex_);
  tokens_.insert(std::move(token));
}
void FakePanel::revoke_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.erase(token);
}
void FakePanel::set_sign_in_approves(bool approve) {
  std::lock_guard lock(mutex_);
  approve_ = approve;
}
void FakePanel::set_issued_token(std::string token) {
  std::lock_guard lock(mutex_);
  issued_token_ = std::move(token);
}
std::vector<std::string> FakePanel::issued_codes() const {
  std::lock_guard lock(mutex_);
  return issued_codes_;
}

void FakePanel::set_hook(Hook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}
bool FakePanel::accepts_token(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return tokens_.contains(token);
}

void FakePanel::script(std::string method, std::string api_path, RouteScript s) {
  script_path(std::move(method), std::string(kApiRoot) + api_path, std::move(s));
}
void FakePanel::script_path(std::string method, std::string full_path, RouteScript s) {
  std::lock_guard lock(mutex_);
  std::pair key{std::move(method), std::move(full_path)};
  std::erase_if(scripts_, [&](const auto& e) { return e.first == key; });
  scripts_.emplace_back(std::move(key), std::move(s));
}
void FakePanel::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}
void FakePanel::hold_mod_file_bodies(std::optional<size_t> free) {
  std::lock_guard lock(mutex_);
  free_mod_file_bodies_ = free;
}

void FakePanel::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    ++stall_generation_;
  }
  wake_.notify_all();
}

std::vector<RecordedRequest> FakePanel::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
std::vector<RecordedRequest> FakePanel::requests_to(std::string_view api_path) const {
  std::string full = std::string(kApiRoot) + std::string(api_path);
  std::vector<RecordedRequest> out;
  std::lock_guard lock(mutex_);
  for (const auto& r : requests_)
    if (r.path == full) out.push_back(r);
  return out;
}
void FakePanel::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}
size_t FakePanel::connection_count() const {
  std::lock_guard lock(mutex_);
  std::set<std::string> seen;
  for (const auto& r : requests_) seen.insert(r.connection);
  return seen.size();
}

bool FakePanel::wait_stopping(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, d, [&] { return stopping_; });
}

bool FakePanel::delay(std::chrono::milliseconds d, uint64_t generation) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, d, [&] { return stopping_ || stall_generation_ != generation; });
  return stopping_;
}

bool FakePanel::stall(uint64_t generation) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return stopping_ || stall_generation_ != generation; });
  return !stopping_;
}

std::optional<RouteScript> FakePanel::take_script(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    const auto& [m, p] = it->first;
    if ((m != "*" && m != method) || p != path) continue;
    RouteScript s = it->second;
    if (it->second.times > 0 && --it->second.times == 0) scripts_.erase(it);
    return s;
  }
  return std::nullopt;
}

void FakePanel::handle(const httplib::Request& req, httplib::Response& res) {
  // Ranges are answered here, not by the library (the Request object is not const at heart).
  const_cast<httplib::Request&>(req).ranges.clear();
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  rec.path = req.target.substr(0, req.target.find('?'));
  for (const auto& [k, v] : req.headers) {
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    rec.headers.emplace_back(k, v);
  }
  rec.body = req.body;
  rec.connection = req.remote_addr + ":" + std::to_string(req.remote_port);
  // The stall generation is read as the request is recorded: a test that sees the request and
  // releases the stalls at once must release this one too.
  uint64_t generation;
  Hook hook;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(rec);
    generation = stall_generation_;
    hook = hook_;
  }
  if (hook && hook(req, res)) return;
  auto s = take_script(req.method, rec.path);
  if (s && s->delay.count() > 0 && delay(s->delay, generation)) {
    res.status = 503;
    return;
  }
  Reply reply = s && s->status ? Reply{*s->status, s->body, s->content_type, {}} : route(req, req.method, rec.path);
  if (s)
    for (const auto& h : s->headers) reply.headers.push_back(h);
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  if (reply.generated) {
    auto file = reply.generated;
    uint64_t from = reply.generated_from;
    auto held = std::make_shared<bool>(false);
    if (const std::string mods = std::string(kApiRoot) + "/mods/";
        rec.path.starts_with(mods) && rec.path.find("/files/", mods.size()) != std::string::npos) {
      std::lock_guard lock(mutex_);
      if (free_mod_file_bodies_ && (*free_mod_file_bodies_)-- == 0) {
        free_mod_file_bodies_ = 0;
        *held = true;
      }
    }
    res.set_content_provider(static_cast<size_t>(file->size - from), reply.content_type,
                             [this, file, from, held, generation](size_t offset, size_t length,
                                                                  httplib::DataSink& sink) {
                               if (*held) {
                                 *held = false;
                                 if (!stall(generation)) return false;
                               }
                               std::string chunk(std::min<size_t>(length, 64 * 1024), '\0');
                               file->fill(from + offset, chunk.data(), chunk.size());
                               return sink.write(chunk.data(), chunk.size());
                             });
    return;
  }
  if (s && (s->chunked || s->declared_length)) {
    serve_unsized(res, std::move(reply), *s);
    return;
  }
  if (!s || (!s->stall_after && !s->close_after && s->throttle == 0)) {
    res.set_content(reply.body, reply.content_type);
    return;
  }
  auto body = std::make_shared<std::string>(std::move(reply.body));
  auto stalled = std::make_shared<bool>(false);
  RouteScript script = *s;
  res.set_content_provider(
      body->size(), reply.content_type,
      [this, body, stalled, script, generation](size_t offset, size_t length, httplib::DataSink& sink) {
        if (script.close_after && offset >= *script.close_after) return false;
        if (script.stall_after && offset >= *script.stall_after && !*stalled) {
          *stalled = true;
          if (!stall(generation)) return false;
        }
        size_t n = std::min<size_t>(length, 16 * 1024);
        if (script.close_after) n = std::min(n, *script.close_after - offset);
        if (script.stall_after && offset < *script.stall_after) n = std::min(n, *script.stall_after - offset);
        if (script.throttle > 0) {
          n = std::min(n, std::max<size_t>(1, script.throttle / 20));
          if (wait_stopping(std::chrono::milliseconds(50))) return false;
        }
        return sink.write(body->data() + offset, n);
      });
}

void FakePanel::serve_unsized(httplib::Response& res, Reply reply, const RouteScript& script) {
  auto body = std::make_shared<std::string>(std::move(reply.body));
  if (script.chunked) {
    res.set_chunked_content_provider(reply.content_type, [body](size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      return sink.write(body->data() + offset, std::min<size_t>(body->size() - offset, 16 * 1024));
    });
    return;
  }
  res.set_content_provider(static_cast<size_t>(*script.declared_length), reply.content_type,
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             if (offset >= body->size()) return false;
                             size_t n = std::min({length, body->size() - offset, size_t{16 * 1024}});
                             return sink.write(body->data() + offset, n);
                           });
}

FakePanel::Reply FakePanel::route(const httplib::Request& req, const std::string& method, const std::string& path) {
  auto not_found = Reply{404, error_body("not found"), "application/json", {}};
  if (!path.starts_with(kApiRoot)) return not_found;
  std::string sub = path.substr(kApiRoot.size());
  if (method == "GET" && sub == "/auth/sso") return sign_in_page(form_query(req.target));
  if (method == "POST" && sub == "/auth/token") return token_exchange(req);

  std::string token;
  if (auto auth = req.get_header_value("Authorization"); auth.starts_with("Bearer ")) token = auth.substr(7);
  std::unique_lock lock(mutex_);
  if (!(method == "GET" && sub == "/info") && !tokens_.contains(token))
    return Reply{401, error_body("unauthenticated"), "application/json", {}};

  if (method == "POST" && sub == "/me/getting-started") {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    posted_checks_ = body.is_object() && body.contains("checks") ? body["checks"] : nlohmann::json();
    if (!records_.contains({method, sub}) && !answers_.contains({method, sub})) {
      if (auto it = answers_.find({"GET", sub}); it != answers_.end())
        return Reply{200, it->second(req.body).dump(), "application/json", {}};
      auto it = records_.find({"GET", sub});
      return it != records_.end() ? it->second : Reply{200, "{}", "application/json", {}};
    }
  }
  if (auto it = answers_.find({method, sub}); it != answers_.end())
    return Reply{200, it->second(req.body).dump(), "application/json", {}};
  if (auto it = records_.find({method, sub}); it != records_.end()) return it->second;
  if (auto radio = radio_route(method, sub, req.body)) return *radio;
  if (method == "PUT" && sub == "/me/steam") return Reply{204, "", "application/json", {}};
  if (method == "POST" && sub == "/logout") {
    tokens_.erase(token);
    return Reply{204, "", "application/json", {}};
  }
  auto parts = split(sub, '/');  // "", "mods", id, "files", ...
  if (method == "GET" && parts.size() >= 5 && parts[1] == "mods" && parts[3] == "files") {
    auto id = parse_i64(parts[2]);
    std::string file;
    for (size_t i = 4; i < parts.size(); ++i) {
      if (i > 4) file += '/';
      file += percent_decode(parts[i]);
    }
    if (id) {
      auto it = mod_files_.find({*id, file});
      if (it != mod_files_.end()) {
        std::string bytes = it->second;
        lock.unlock();
        return serve_bytes(req, bytes);
      }
      if (auto g = generated_files_.find({*id, file}); g != generated_files_.end()) {
        auto generated = g->second;
        lock.unlock();
        return serve_generated(req, std::move(generated));
      }
    }
    return not_found;
  }
  if (method == "GET" && parts.size() == 5 && parts[1] == "sessions" && parts[3] == "missions") {
    auto id = parse_i64(parts[2]);
    if (id) {
      auto it = missions_.find({*id, percent_decode(parts[4])});
      if (it != missions_.end()) {
        std::string bytes = it->second;
        lock.unlock();
        return serve_bytes(req, bytes);
      }
      if (auto g = generated_missions_.find({*id, percent_decode(parts[4])}); g != generated_missions_.end()) {
        auto generated = g->second;
        lock.unlock();
        return serve_generated(req, std::move(generated));
      }
    }
    return not_found;
  }
  return not_found;
}

FakePanel::Reply FakePanel::serve_generated(const httplib::Request& req, std::shared_ptr<const GeneratedFile> file) {
  // The same answers as a stored file, worked out on an empty body of the right size.
  Reply r{200, "", "application/octet-stream", {}};
  bool ranges;
  {
    std::lock_guard lock(mutex_);
    ranges = ranges_;
  }
  std::string range = req.get_header_value("Range");
  if (ranges) r.headers.emplace_back("Accept-Ranges", "bytes");
  uint64_t from = 0;
  if (ranges && range.starts_with("bytes=") && range.ends_with("-")) {
    auto start = parse_i64(std::string_view(range).substr(6, range.size() - 7));
    if (start && *start >= 0) {
      from = static_cast<uint64_t>(*start);
      if (from >= file->size) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file->size));
        return r;
      }
      r.status = 206;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(file->size - 1) +
                                                  "/" + std::to_string(file->size));
    }
  }
  r.generated = std::move(file);
  r.generated_from = from;
  return r;
}

FakePanel::Reply FakePanel::serve_bytes(const httplib::Request& req, const std::string& bytes) {
  Reply r{200, "", "application/octet-stream", {}};
  bool ranges;
  {
    std::lock_guard lock(mutex_);
    ranges = ranges_;
  }
  std::string range = req.get_header_value("Range");
  if (ranges) r.headers.emplace_back("Accept-Ranges", "bytes");
  if (ranges && range.starts_with("bytes=") && range.ends_with("-")) {
    auto start = parse_i64(std::string_view(range).substr(6, range.size() - 7));
    if (start && *start >= 0) {
      auto n = static_cast<uint64_t>(*start);
      if (n >= bytes.size()) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(bytes.size()));
        return r;
      }
      r.status = 206;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(n) + "-" + std::to_string(bytes.size() - 1) +
                                                  "/" + std::to_string(bytes.size()));
      r.body = bytes.substr(n);
      return r;
    }
  }
  r.body = bytes;
  return r;
}

FakePanel::Reply FakePanel::sign_in_page(const std::map<std::string, std::string>& query) {
  auto param = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  std::string redirect = param("redirect_uri");
  std::string challenge = param("code_challenge");
  std::string method = param("code_challenge_method");
  std::string state = param("state");
  auto bad = [](std::string_view text) { return Reply{400, std::string(text), "text/plain", {}}; };
  if (!redirect.starts_with("http://127.0.0.1:")) return bad("redirect_uri must point to 127.0.0.1");
  if (method != "S256") return bad("code_challenge_method must be S256");
  if (challenge.size() != 43) return bad("code_challenge must be 43 characters");
  std::string sep = redirect.find('?') == std::string::npos ? "?" : "&";
  std::lock_guard lock(mutex_);
  std::string location;
  if (approve_) {
    std::string code = random_token(24);
    codes_[code] = PendingCode{challenge};
    issued_codes_.push_back(code);
    location = redirect + sep + "code=" + percent_encode(code) + "&state=" + percent_encode(state);
  } else {
    location = redirect + sep + "error=access_denied&state=" + percent_encode(state);
  }
  return Reply{302, "<!doctype html><p>Signing in to the test community...</p>", "text/html", {{"Location", location}}};
}

std::string FakePanel::sign_in_redirect(const std::string& link) {
  std::string sso = api() + "/auth/sso";
  if (!link.starts_with(sso + "?")) throw std::runtime_error("not a sign-in link of this panel: " + link);
  Reply page = sign_in_page(form_query(link.substr(base().size())));
  if (page.status != 302) throw std::runtime_error("the sign-in page refused the link: " + page.body);
  return page.headers.at(0).second;
}

FakePanel::Reply FakePanel::token_exchange(const httplib::Request& req) {
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("code") || !body["code"].is_string() || !body.contains("code_verifier") ||
      !body["code_verifier"].is_string())
    return Reply{400, error_body("the body must hold code and code_verifier"), "application/json", {}};
  std::string code = body["code"];
  std::string verifier = body["code_verifier"];
  std::lock_guard lock(mutex_);
  auto it = codes_.find(code);
  if (it == codes_.end()) return Reply{400, error_body("unknown or used code"), "application/json", {}};
  std::string challenge = it->second.challenge;
  codes_.erase(it);
  if (base64url(sha256(verifier)) != challenge)
    return Reply{400, error_body("the code verifier doesn't match the challenge"), "application/json", {}};
  std::string token = issued_token_.empty() ? "signed-in-token-" + std::to_string(++issued_count_) : issued_token_;
  tokens_.insert(token);
  nlohmann::json player = nlohmann::json::parse(records_[{"GET", "/me"}].body, nullptr, false);
  auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                     (std::chrono::system_clock::now() + std::chrono::hours(24 * 30)).time_since_epoch())
                     .count();
  nlohmann::json reply{{"token", token}, {"expires_at", expires}, {"player", player}};
  return Reply{200, reply.dump(), "application/json", {}};
}

}  // namespace orvex::testing
