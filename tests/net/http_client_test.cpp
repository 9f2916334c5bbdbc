#include "net/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "support/bounded.h"
#include "support/fake_panel.h"
#include "support/scratch_dir.h"
#include "support/test_certs.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using net::HttpClient;
using net::Request;
using testing::FakePanel;
using testing::FakePanelOptions;
using testing::RouteScript;

std::shared_ptr<HttpClient> make_client(net::ClientOptions o = {}) {
  auto c = HttpClient::create(std::move(o));
  if (!c) throw std::runtime_error(c.error().full_text());
  return *c;
}

std::shared_ptr<HttpClient> client_for(const FakePanel& panel, net::ClientOptions o = {}) {
  o.extra_ca_pem = panel.ca_pem();
  return make_client(std::move(o));
}

Request get(std::string url, std::optional<std::string> bearer = std::nullopt) {
  Request r;
  r.url = std::move(url);
  r.bearer = std::move(bearer);
  r.time_limit = 60s;
  return r;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return s;
}

TEST(HttpClient, DefaultSettings) {
  auto client = make_client();
  const auto& o = client->options();
  EXPECT_EQ(o.user_agent, "orvex-launcher/1.0.0");
  EXPECT_EQ(o.connect_limit, 15s);
  EXPECT_EQ(o.idle_keep, 45s);
  EXPECT_EQ(o.stall_limit, 60s);
  EXPECT_TRUE(o.extra_ca_pem.empty());
}

TEST(HttpClient, SendsUserAgentAndThePathExactlyAsBuilt) {
  FakePanel panel;
  auto client = client_for(panel);
  const std::string paths[] = {
      "/mods/3/files/a%20b/c%23d.pbo",
      "/mods/3/files/../../info",
      "/sessions/-4/missions/x%2Fy.pbo",
      "/odd//./path/?q=a+b&r=%2F",
  };
  for (const auto& p : paths) {
    panel.clear_requests();
    auto reply = client->send(get(panel.api() + p, panel.token()));
    ASSERT_TRUE(reply) << reply.error().full_text();
    auto seen = panel.requests();
    ASSERT_EQ(seen.size(), 1u) << p;
    EXPECT_EQ(seen[0].target, std::string(testing::kApiRoot) + p);
    EXPECT_EQ(seen[0].header("User-Agent"), "orvex-launcher/1.0.0");
    EXPECT_EQ(seen[0].header("Accept-Encoding"), std::nullopt) << "no compression is asked for";
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + panel.token());
    EXPECT_EQ(seen[0].method, "GET");
  }
}

TEST(HttpClient, ReplyGivesStatusLengthHeadersAndBody) {
  FakePanel panel;
  panel.set_json("GET", "/servers", {{"community", "C"}, {"servers", nlohmann::json::array()}});
  panel.script("GET", "/info", RouteScript{.status = 503, .body = "busy", .content_type = "text/plain",
                                           .headers = {{"X-Thing", "one"}}});
  auto client = client_for(panel);

  auto ok = client->send(get(panel.api() + "/servers", panel.token()));
  ASSERT_TRUE(ok) << ok.error().full_text();
  EXPECT_EQ(ok->status(), 200);
  std::string expected = nlohmann::json{{"community", "C"}, {"servers", nlohmann::json::array()}}.dump();
  EXPECT_EQ(ok->content_length(), expected.size());
  EXPECT_EQ(ok->header("content-type"), "application/json");
  EXPECT_EQ(ok->read_all().value(), expected);

  auto busy = client->send(get(panel.api() + "/info"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status(), 503);
  EXPECT_EQ(busy->header("x-thing"), "one");
  EXPECT_EQ(busy->read_all().value(), "busy");

  auto unauthorized = client->send(get(panel.api() + "/me"));
  ASSERT_TRUE(unauthorized);
  EXPECT_EQ(unauthorized->status(), 401);
}

TEST(HttpClient, SendsBodiesWithTheirContentType) {
  FakePanel panel;
  auto client = client_for(panel);
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string content_type;
  } cases[] = {
      {"POST", R"({"code":"c","code_verifier":"v"})", "application/json"},
      {"PUT", R"({"steam_id":"7656"})", "application/json"},
      {"POST", std::string("RIFF\0\0wav", 9), "audio/wav"},
      {"POST", std::nullopt, ""},
      {"DELETE", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    panel.clear_requests();
    Request r = get(panel.api() + "/teamspeak/link", panel.token());
    r.method = c.method;
    r.body = c.body;
    r.content_type = c.content_type;
    auto reply = client->send(std::move(r));
    ASSERT_TRUE(reply) << reply.error().full_text();
    auto seen = panel.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].body, c.body.value_or(""));
    if (c.content_type.empty()) {
      EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt) << c.method;
    } else {
      EXPECT_EQ(seen[0].header("Content-Type"), c.content_type);
    }
  }

  panel.clear_requests();
  Request json = get(panel.api() + "/me/getting-started", panel.token());
  json.method = "POST";
  json.json(R"({"checks":{"arma":true}})");
  ASSERT_TRUE(client->send(std::move(json)));
  EXPECT_EQ(panel.requests().at(0).header("Content-Type"), "application/json");
  EXPECT_EQ(panel.posted_checks(), nlohmann::json({{"arma", true}}));
}

TEST(HttpClient, RangedRequests) {
  FakePanel panel;
  const std::string bytes = pattern(5000);
  panel.set_mod_file(9, "addons/x.pbo", bytes);
  auto client = client_for(panel);
  struct Case {
    bool ranges;
    uint64_t start;
    int status;
    std::string body;
    std::optional<std::string> range_header;
  } cases[] = {
      {true, 0, 200, bytes, std::nullopt},
      {true, 1024, 206, bytes.substr(1024), "bytes=1024-"},
      {true, 4999, 206, bytes.substr(4999), "bytes=4999-"},
      {true, 5000, 416, "", "bytes=5000-"},
      {true, 9000, 416, "", "bytes=9000-"},
      {false, 1024, 200, bytes, "bytes=1024-"},
  };
  for (const auto& c : cases) {
    panel.set_range_support(c.ranges);
    panel.clear_requests();
    Request r = get(panel.api() + "/mods/9/files/addons/x.pbo", panel.token());
    r.time_limit.reset();
    r.range_start = c.start;
    auto reply = client->send(std::move(r));
    ASSERT_TRUE(reply) << reply.error().full_text();
    EXPECT_EQ(reply->status(), c.status) << c.start;
    EXPECT_EQ(reply->content_length(), c.body.size());
    EXPECT_EQ(reply->read_all().value(), c.body);
    EXPECT_EQ(panel.requests().at(0).header("Range"), c.range_header);
    if (c.status == 206) {
      EXPECT_EQ(reply->header("Content-Range"), "bytes " + std::to_string(c.start) + "-4999/5000");
    }
  }
}

TEST(HttpClient, TimeLimitBeforeTheHeadersIsNoReply) {
  FakePanel panel;
  panel.script("GET", "/servers", RouteScript{.delay = 20s});
  auto client = client_for(panel);
  Request r = get(panel.api() + "/servers", panel.token());
  r.time_limit = 300ms;
  // A request that outlives its limit is answered by the panel soon after, so it fails here.
  testing::ReleaseAfter bound(*r.time_limit + testing::promptly(), [&] { panel.release_stalls(); });
  auto reply = client->send(std::move(r));
  bound.dismiss();
  EXPECT_FALSE(bound.fired()) << "the request went on past its time limit";
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().full_text().find("timed out"), std::string::npos) << reply.error().full_text();
}

TEST(HttpClient, TimeLimitInTheBodyFailsTheRead) {
  FakePanel panel;
  panel.script("GET", "/servers", RouteScript{.stall_after = 5});
  auto client = client_for(panel);
  Request r = get(panel.api() + "/servers", panel.token());
  // Long enough that a loaded machine's headers come within it, so the limit ends the body.
  r.time_limit = testing::stretched(2s);
  // A read that outlives the limit is let go by the panel soon after, so it fails here.
  testing::ReleaseAfter bound(*r.time_limit + testing::promptly(), [&] { panel.release_stalls(); });
  auto reply = client->send(std::move(r));
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->status(), 200);
  auto body = reply->read_all();
  bound.dismiss();
  EXPECT_FALSE(bound.fired()) << "the read went on past the time limit";
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().full_text().find("timed out"), std::string::npos) << body.error().full_text();
  // The failure sticks: a later read does not pretend the body ended.
  char buf[16];
  EXPECT_FALSE(reply->read(buf));
}

TEST(HttpClient, EarlyCloseFailsTheRead) {
  FakePanel panel;
  panel.set_mod_file(1, "a.bin", pattern(100'000));
  panel.script("GET", "/mods/1/files/a.bin", RouteScript{.close_after = 40'000});
  auto client = client_for(panel);
  auto reply = client->send(get(panel.api() + "/mods/1/files/a.bin", panel.token()));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content_length(), 100'000u);
  std::vector<char> buf(8192);
  size_t total = 0;
  Status end;
  for (;;) {
    auto n = reply->read(buf);
    if (!n) {
      end = fail(n.error());
      break;
    }
    if (*n == 0) break;
    total += *n;
  }
  EXPECT_FALSE(end) << "a body cut short must not read as complete";
  EXPECT_EQ(total, 40'000u);
}

TEST(HttpClient, LargeBodyIsReadInPiecesAsItArrives) {
  FakePanel panel;
  const size_t size = 24 << 20;
  const std::string bytes = pattern(size);
  panel.set_mod_file(2, "big.pbo", bytes);
  auto client = client_for(panel);

  {
    Request r = get(panel.api() + "/mods/2/files/big.pbo", panel.token());
    r.time_limit.reset();
    auto reply = client->send(std::move(r));
    ASSERT_TRUE(reply);
    std::vector<char> buf(4096);
    size_t offset = 0;
    bool same = true;
    for (;;) {
      auto n = reply->read(buf);
      ASSERT_TRUE(n) << n.error().full_text();
      if (*n == 0) break;
      ASSERT_LE(*n, buf.size());
      same = same && offset + *n <= size && std::equal(buf.begin(), buf.begin() + *n, bytes.begin() + offset);
      offset += *n;
    }
    EXPECT_EQ(offset, size);
    EXPECT_TRUE(same);
  }

  // The first bytes are handed over while the rest has not even been sent.
  panel.script("GET", "/mods/2/files/big.pbo", RouteScript{.stall_after = 100'000});
  Request r = get(panel.api() + "/mods/2/files/big.pbo", panel.token());
  r.time_limit.reset();
  auto reply = client->send(std::move(r));
  ASSERT_TRUE(reply);
  std::vector<char> buf(256 * 1024);
  size_t got = 0;
  while (got < 100'000) {
    auto n = reply->read(buf);
    ASSERT_TRUE(n);
    ASSERT_GT(*n, 0u);
    got += *n;
  }
  EXPECT_EQ(got, 100'000u);
  panel.release_stalls();
  auto rest = reply->read_all(size);
  ASSERT_TRUE(rest);
  EXPECT_EQ(got + rest->size(), size);
}

class Schemes : public ::testing::TestWithParam<bool> {};

TEST_P(Schemes, ManyThreadsShareOneClient) {
  FakePanel panel(FakePanelOptions{.https = GetParam()});
  for (int i = 0; i < 8; ++i) panel.set_mod_file(i, "f.bin", pattern(10'000 + i * 1000));
  auto client = client_for(panel);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        int mod = (t + i) % 8;
        auto reply = client->send(get(panel.api() + "/mods/" + std::to_string(mod) + "/files/f.bin", panel.token()));
        if (!reply || reply->status() != 200) continue;
        auto body = reply->read_all();
        if (body && *body == pattern(10'000 + mod * 1000)) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8 * 25);
  // Connections are pooled, not made per request.
  EXPECT_LE(panel.connection_count(), 8u * 2);
}

TEST_P(Schemes, ConsecutiveRequestsUseOneConnection) {
  FakePanel panel(FakePanelOptions{.https = GetParam()});
  auto client = client_for(panel);
  for (int i = 0; i < 5; ++i) {
    auto reply = client->send(get(panel.api() + "/servers", panel.token()));
    ASSERT_TRUE(reply) << reply.error().full_text();
    ASSERT_TRUE(reply->read_all());
  }
  auto seen = panel.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(panel.connection_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(HttpClient, Schemes, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "https" : "http"; });

TEST(HttpClient, IdleConnectionsAreNotKeptPastTheirTime) {
  FakePanel panel;
  auto client = client_for(panel, {.idle_keep = 1s});
  for (int i = 0; i < 2; ++i) {
    auto reply = client->send(get(panel.api() + "/info"));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->read_all());
    if (i == 0) std::this_thread::sleep_for(2500ms);  // time passing, not synchronisation
  }
  EXPECT_EQ(panel.connection_count(), 2u);
}

TEST(HttpClient, DroppedReplyDoesNotLeaveItsConnectionForTheNext) {
  FakePanel panel;
  panel.set_mod_file(1, "a.bin", pattern(3 << 20));
  auto client = client_for(panel);
  {
    auto reply = client->send(get(panel.api() + "/mods/1/files/a.bin", panel.token()));
    ASSERT_TRUE(reply);
    char buf[100];
    ASSERT_TRUE(reply->read(buf));
  }
  auto next = client->send(get(panel.api() + "/servers", panel.token()));
  ASSERT_TRUE(next) << next.error().full_text();
  EXPECT_EQ(next->status(), 200);
  auto body = next->read_all();
  ASSERT_TRUE(body);
  EXPECT_EQ(nlohmann::json::parse(*body)["community"], "Test Community");
}

TEST(HttpClient, TrustsOnlyTheGivenAuthorityBesidesTheSystemStore) {
  FakePanel panel(FakePanelOptions{.https = true});
  {
    auto reply = client_for(panel)->send(get(panel.api() + "/info"));
    ASSERT_TRUE(reply) << reply.error().full_text();
    EXPECT_EQ(reply->status(), 200);
  }
  {
    auto reply = make_client()->send(get(panel.api() + "/info"));
    EXPECT_FALSE(reply) << "a certificate from an unknown authority must be refused";
  }
  {
    auto other = testing::TestCertificates::make("Some Other CA");
    auto reply = make_client({.extra_ca_pem = other.ca_pem})->send(get(panel.api() + "/info"));
    EXPECT_FALSE(reply);
  }
  auto bad = HttpClient::create({.extra_ca_pem = "not a certificate"});
  EXPECT_FALSE(bad);
}

// A folder of authorities as the system keeps one: each in a file named by its subject's hash.
std::string authority_folder(const testing::ScratchDir& dir, const std::string& name, const std::string& pem) {
  auto folder = dir / name;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) throw std::runtime_error("unreadable test authority");
  testing::put_file(folder / fmt::format("{:08x}.0", X509_subject_name_hash(cert)), pem);
  X509_free(cert);
  return folder.string();
}

TEST(HttpClient, TrustsTheSystemsAuthoritiesFromTheirFolderOrTheirFile) {
  FakePanel panel(FakePanelOptions{.https = true});
  testing::ScratchDir dir;
  auto other = testing::TestCertificates::make("Some Other CA");
  testing::put_file(dir / "panel.pem", panel.ca_pem());
  testing::put_file(dir / "other.pem", other.ca_pem);
  const std::string panel_file = (dir / "panel.pem").string(), other_file = (dir / "other.pem").string();
  const std::string panel_folder = authority_folder(dir, "panel", panel.ca_pem());
  const std::string other_folder = authority_folder(dir, "other", other.ca_pem);
  struct Case {
    const char* name;
    net::ClientOptions::CaSources system;
    std::string extra_ca_pem;
    bool trusted;
  };
  const Case cases[] = {
      {"the file alone", {panel_file, ""}, "", true},
      {"the folder alone", {"", panel_folder}, "", true},
      {"another authority's file", {other_file, ""}, "", false},
      {"another authority's folder", {"", other_folder}, "", false},
      {"the folder, not the file, where there are both", {panel_file, other_folder}, "", false},
      {"the file where the folder is missing", {panel_file, (dir / "missing").string()}, "", true},
      {"the file where the folder holds no authority by its hash", {panel_file, dir.path().string()}, "", true},
      {"an authority given besides the system's", {other_file, other_folder}, panel.ca_pem(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = make_client({.extra_ca_pem = c.extra_ca_pem, .system_cas = c.system})->send(get(panel.api() + "/info"));
    EXPECT_EQ(reply.has_value(), c.trusted) << (reply ? "" : reply.error().full_text());
  }
}

// A new connection reads no whole file of authorities: on a system of some 140 of them each
// reading is some 20 ms of CPU.
TEST(HttpClient, ANewConnectionReadsOnlyTheAuthorityItNeeds) {
  FakePanel panel(FakePanelOptions{.https = true});
  // The reply asks for its connection to be closed, so every request makes a new one.
  panel.script("GET", "/info", RouteScript{.status = 200, .body = "{}", .headers = {{"Connection", "close"}}});
  testing::ScratchDir dir;
  const auto file = dir / "all.pem";
  testing::put_file(file, panel.ca_pem());
  const net::ClientOptions::CaSources system{file.string(), authority_folder(dir, "certs", panel.ca_pem())};
  struct Case {
    const char* name;
    std::string extra_ca_pem;
  };
  const Case cases[] = {{"the system's alone", ""}, {"an authority given besides them", panel.ca_pem()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel.clear_requests();
    auto client = make_client({.extra_ca_pem = c.extra_ca_pem, .system_cas = system});
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    // Closes are watched too: the same event twice in a row would be told once.
    ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_OPEN | IN_CLOSE), 0) << std::strerror(errno);
    for (int i = 0; i < 4; ++i) {
      auto reply = client->send(get(panel.api() + "/info"));
      ASSERT_TRUE(reply) << reply.error().full_text();
      ASSERT_TRUE(reply->read_all());
    }
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
      for (char* at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ++opens;
    ::close(watch);
    std::set<std::string> connections;
    for (const auto& r : panel.requests()) connections.insert(r.connection);
    ASSERT_EQ(connections.size(), 4u) << "each request should have come on a connection of its own";
    EXPECT_EQ(opens, 0) << "the file of all the authorities was read";
  }
}

TEST(HttpClient, RedirectsKeepTheSchemeAndTheTokenStaysWithItsHost) {
  FakePanel panel;
  FakePanel other;
  FakePanel secure(FakePanelOptions{.https = true});
  auto client = client_for(secure);

  // Same host: followed, token kept.
  panel.script("GET", "/old", RouteScript{.status = 302, .body = "moved to /servers", .content_type = "text/plain",
                                          .headers = {{"Location", panel.api() + "/servers"}}});
  auto same = client->send(get(panel.api() + "/old", panel.token()));
  ASSERT_TRUE(same) << same.error().full_text();
  EXPECT_EQ(same->status(), 200);
  EXPECT_EQ(same->url(), panel.api() + "/servers");
  EXPECT_EQ(nlohmann::json::parse(same->read_all().value())["community"], "Test Community");
  EXPECT_EQ(panel.requests_to("/servers").at(0).header("Authorization"), "Bearer " + panel.token());

  // Another host (another port here): followed, token not sent.
  other.script("GET", "/moved", RouteScript{.status = 200, .body = "{}"});
  panel.script("GET", "/away", RouteScript{.status = 307, .headers = {{"Location", other.api() + "/moved"}}});
  auto away = client->send(get(panel.api() + "/away", panel.token()));
  ASSERT_TRUE(away) << away.error().full_text();
  EXPECT_EQ(away->status(), 200);
  ASSERT_EQ(other.requests_to("/moved").size(), 1u);
  EXPECT_EQ(other.requests_to("/moved").at(0).header("Authorization"), std::nullopt);

  // https to http: refused, nothing reaches the plain server.
  secure.script("GET", "/down", RouteScript{.status = 301, .headers = {{"Location", other.api() + "/moved"}}});
  auto down = client->send(get(secure.api() + "/down", secure.token()));
  EXPECT_FALSE(down);
  EXPECT_EQ(other.requests_to("/moved").size(), 1u);

  // http to https: not followed either.
  panel.script("GET", "/up", RouteScript{.status = 301, .headers = {{"Location", secure.api() + "/info"}}});
  auto up = client->send(get(panel.api() + "/up", panel.token()));
  EXPECT_FALSE(up);
  EXPECT_TRUE(secure.requests_to("/info").empty());
}

TEST(HttpClient, CompressedRepliesArePassedOnRaw) {
  FakePanel panel;
  const std::string raw("\x1f\x8b\x08\x00garbage", 12);
  panel.script("GET", "/mods/1/files/z", RouteScript{.status = 200, .body = raw, .content_type = "application/octet-stream",
                                                     .headers = {{"Content-Encoding", "gzip"}}});
  auto reply = client_for(panel)->send(get(panel.api() + "/mods/1/files/z", panel.token()));
  ASSERT_TRUE(reply);
  auto body = reply->read_all();
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_EQ(*body, raw);
}

TEST(HttpClient, AbortFromAnotherThreadEndsAStalledTransferAtOnce) {
  FakePanel panel;
  panel.set_mod_file(1, "a.bin", pattern(50'000));
  panel.script("GET", "/mods/1/files/a.bin", RouteScript{.stall_after = 1000});
  panel.script("GET", "/servers", RouteScript{.delay = 60s});
  auto client = client_for(panel, {.stall_limit = 10min});

  for (bool in_body : {true, false}) {
    std::atomic<bool> stop{false};
    std::atomic<bool> underway{false};
    const std::string path = in_body ? "/mods/1/files/a.bin" : "/servers";
    Request r = get(panel.api() + path, panel.token());
    r.time_limit.reset();
    r.abort = [&] { return stop.load(); };
    std::atomic<bool> ended{false};
    std::atomic<bool> released{false};
    // The abort comes only once the transfer is stalled (the body after its first bytes, or the
    // reply the panel holds back), never before the request is out. A transfer deaf to it is
    // let go by the panel soon after, so that the test fails within seconds.
    std::thread stopper([&] {
      auto give_up = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < give_up &&
             !(in_body ? underway.load() : !panel.requests_to(path).empty()))
        std::this_thread::sleep_for(10ms);
      stop = true;
      if (!testing::holds_within(testing::promptly(), [&] { return ended.load(); })) {
        released = true;
        panel.release_stalls();
      }
    });
    Status outcome;
    bool got_headers = true;
    if (in_body) {
      auto reply = client->send(std::move(r));
      got_headers = reply.has_value();
      underway = true;
      if (reply) {
        auto body = reply->read_all();
        outcome = body ? Status{} : fail(body.error());
      }
    } else {
      auto reply = client->send(std::move(r));
      outcome = reply ? Status{} : fail(reply.error());
    }
    ended = true;
    stopper.join();
    ASSERT_FALSE(released) << path << ": the transfer went on after the abort until the panel let go";
    ASSERT_TRUE(got_headers) << path;
    ASSERT_FALSE(panel.requests_to(path).empty()) << path;
    ASSERT_FALSE(outcome) << path;
    EXPECT_TRUE(outcome.error().is_cancelled()) << outcome.error().full_text();
  }
}

// A body that comes faster than it is read never leaves the reader waiting on the transfer: the
// read after the abort still ends with the cancelled error, not with more of the body.
TEST(HttpClient, AbortEndsTheReadOfABodyThatKeepsComing) {
  FakePanel panel(FakePanelOptions{.https = true});
  panel.set_generated_mod_file(1, "endless.bin", {1ull << 40, [](uint64_t, char* out, size_t n) { std::memset(out, 'x', n); }});
  auto client = client_for(panel);
  std::atomic<bool> stop{false};
  Request r = get(panel.api() + "/mods/1/files/endless.bin", panel.token());
  r.time_limit.reset();
  r.abort = [&] { return stop.load(); };
  auto reply = client->send(std::move(r));
  ASSERT_TRUE(reply) << reply.error().full_text();
  std::vector<char> buf(64 * 1024);
  for (int i = 0; i < 64; ++i) {
    auto n = reply->read(buf);
    ASSERT_TRUE(n) << n.error().full_text();
    ASSERT_GT(*n, 0u);
  }
  // Room for the transfer to fill what it holds ahead of the reader.
  std::this_thread::sleep_for(50ms);
  stop = true;
  auto n = reply->read(buf);
  ASSERT_FALSE(n) << *n << " bytes read after the abort";
  EXPECT_TRUE(n.error().is_cancelled()) << n.error().full_text();
}

TEST(HttpClient, StallLimitEndsATransferWithoutTimeLimit) {
  FakePanel panel;
  panel.set_mod_file(1, "a.bin", pattern(50'000));
  panel.script("GET", "/mods/1/files/a.bin", RouteScript{.stall_after = 1000});
  // Long enough that a loaded machine's slow handshake is not taken for the stall.
  constexpr auto kStallLimit = 5s;
  auto client = client_for(panel, {.stall_limit = kStallLimit});

  Request r = get(panel.api() + "/mods/1/files/a.bin", panel.token());
  r.time_limit.reset();
  // A stall the limit doesn't end is let go by the panel soon after, so that it fails here.
  std::optional<testing::ReleaseAfter> bound;
  bound.emplace(kStallLimit + testing::promptly(), [&] { panel.release_stalls(); });
  auto reply = client->send(std::move(r));
  ASSERT_TRUE(reply);
  auto body = reply->read_all();
  bound->dismiss();
  EXPECT_FALSE(bound->fired()) << "the body's stall went on past the stall limit";
  ASSERT_FALSE(body);
  EXPECT_FALSE(body.error().is_cancelled());
  EXPECT_NE(body.error().full_text().find("stalled"), std::string::npos) << body.error().full_text();

  // Before the headers as well.
  panel.script("GET", "/servers", RouteScript{.delay = 60s});
  Request silent = get(panel.api() + "/servers", panel.token());
  silent.time_limit.reset();
  bound.emplace(kStallLimit + testing::promptly(), [&] { panel.release_stalls(); });
  auto none = client->send(std::move(silent));
  bound->dismiss();
  EXPECT_FALSE(bound->fired()) << "the wait for the headers went on past the stall limit";
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().full_text().find("stalled"), std::string::npos) << none.error().full_text();
}

TEST(HttpClient, SlowButSteadyTransferOutlivesTheStallLimit) {
  FakePanel panel;
  // The body takes 6 s in pieces every 50 ms, longer than the whole stall limit.
  panel.set_mod_file(1, "a.bin", pattern(24'000));
  panel.script("GET", "/mods/1/files/a.bin", RouteScript{.throttle = 4000});
  panel.script("GET", "/servers", RouteScript{.delay = 6s});
  auto client = client_for(panel, {.stall_limit = 4s});

  Request r = get(panel.api() + "/mods/1/files/a.bin", panel.token());
  r.time_limit.reset();
  auto reply = client->send(std::move(r));
  ASSERT_TRUE(reply);
  auto body = reply->read_all();
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_EQ(*body, pattern(24'000));

  // A request with a time limit of its own waits past the stall limit for its headers.
  Request slow = get(panel.api() + "/servers", panel.token());
  slow.time_limit = 60s;
  auto answered = client->send(std::move(slow));
  ASSERT_TRUE(answered) << answered.error().full_text();
  EXPECT_EQ(answered->status(), 200);
}

TEST(HttpClient, ConnectLimitEndsAConnectionThatIsNeverAccepted) {
  // A listener that never accepts, with its queue filled: further connections hang.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(200ms);  // let the handshakes of the fillers settle

  constexpr auto kConnectLimit = 700ms;
  auto client = make_client({.connect_limit = kConnectLimit, .stall_limit = 10min});
  Request r = get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/info");
  r.time_limit.reset();
  // A connect that outlives its limit (the kernel gives up only after minutes) is aborted soon
  // after, which fails the test.
  std::atomic<bool> aborted{false};
  r.abort = [&] { return aborted.load(); };
  testing::ReleaseAfter bound(kConnectLimit + testing::promptly(), [&] { aborted = true; });
  auto reply = client->send(std::move(r));
  bound.dismiss();
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().is_cancelled()) << "the connect went on past its limit";
  EXPECT_EQ(reply.error().full_text().find("stalled"), std::string::npos) << reply.error().full_text();
  for (int fd : fillers) close(fd);
  close(listener);
}

TEST(HttpClient, UnreachableAndUnusableAddressesAreErrors) {
  auto client = make_client({.connect_limit = 5s});
  int closed_port;
  {
    FakePanel gone;
    closed_port = gone.port();
  }
  const std::string urls[] = {
      "http://127.0.0.1:" + std::to_string(closed_port) + "/api/launcher/v1/info",
      "ftp://127.0.0.1/file",
      "file:///etc/hostname",
      "not an address",
  };
  for (const auto& url : urls) {
    auto reply = client->send(get(url));
    ASSERT_FALSE(reply) << url;
    EXPECT_FALSE(reply.error().full_text().empty());
  }
}

}  // namespace
}  // namespace orvex
