#include "eden/bridge.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "base/socket_owner.h"
#include "eden/game_peer.h"
#include "eden/request.h"
#include "eden/test_bridge.h"
#include "support/bounded.h"
#include "support/loopback.h"
#include "support/call_refusal.h"
#include "support/tcp_state.h"

namespace orvex {
namespace {

using testing::eventually;
using testing::GamePeer;
using namespace std::chrono_literals;

// Closed as the test ends: nothing of one test's bridge runs on into the next.
testing::TestBridge open_bridge(const EdenBridgeLimits& limits = {}) { return testing::TestBridge(limits); }

// No waiting peer is closed for its time while a test watches: a close seen within the
// patience is then the bridge's own decision, never its token time running out.
EdenBridgeLimits without_token_time() {
  EdenBridgeLimits limits;
  limits.token_time = 1h;
  return limits;
}

std::string token_line(const EdenBridge& bridge) {
  return R"({"token":")" + bridge.token + R"(","version":"0.1.0"})";
}

// Proves the token and waits until this peer is the current game, marked by its "hello".
void join(EdenBridge& bridge, GamePeer& peer, const std::string& name,
          std::chrono::milliseconds within = testing::promptly()) {
  ASSERT_TRUE(peer.connected());
  peer.send_line(token_line(bridge));
  EdenValue hello = {{"peer", name}};
  peer.send_line(R"({"hello":)" + hello.dump() + "}");
  ASSERT_TRUE(eventually([&] { return eden_bridge_state(bridge) == hello; }, within));
}

using Asked = std::unique_ptr<testing::ReleasableCall<EdenValue>>;

// A request on a thread of its own; one still waiting when the test leaves is ended by closing
// the bridge.
Asked request_async(EdenBridge& bridge, std::string cmd, std::chrono::milliseconds limit = 60s) {
  return std::make_unique<testing::ReleasableCall<EdenValue>>(
      [&bridge, cmd, limit] { return eden_request(bridge, cmd, EdenValue::object(), limit); },
      [&bridge] { close_eden_bridge(bridge, 0ms); });
}

// The request's answer, which comes as soon as the game's line is read (or its own time limit
// has passed); a failure when the request goes on past `limit`.
EdenValue answer(const Asked& asked, std::chrono::milliseconds limit = testing::promptly()) {
  auto v = asked->within(limit);
  if (v) return std::move(*v);
  ADD_FAILURE() << "the request went on past " << limit.count() << " ms";
  return "<still waiting>";
}

// Reads the command line the bridge wrote and gives its id; a fatal failure without one, so a
// test doesn't go on to wait for answers to a line the game never got.
void read_id(GamePeer& peer, std::string& id) {
  auto line = peer.read_line();
  ASSERT_TRUE(line.has_value()) << "the bridge wrote no command line";
  id = EdenValue::parse(*line).at("id").get<std::string>();
}

TEST(EdenBridgeTest, TokenIsFreshLowerCaseHexAndTheEnvironmentValueCarriesIt) {
  auto a = open_bridge();
  auto b = open_bridge();
  EXPECT_EQ(a->token.size(), 48u);
  EXPECT_EQ(a->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a->token, b->token);
  EXPECT_NE(a->port, 0);
  EXPECT_EQ(eden_env_value(*a), std::to_string(a->port) + ":" + a->token);
}

struct TokenCase {
  const char* name;
  std::function<std::string(const std::string& token)> first_line;
};

TEST(EdenBridgeTest, BadTokenLinesCloseSilentlyAndLeaveTheGameAndCounterAlone) {
  const TokenCase cases[] = {
      {"upper case", [](const std::string& t) {
         std::string u = t;
         for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return R"({"token":")" + u + "\"}\n";
       }},
      {"one character longer", [](const std::string& t) { return R"({"token":")" + t + "0\"}\n"; }},
      {"a number", [](const std::string&) { return std::string(R"({"token":123456})") + "\n"; }},
      {"missing", [](const std::string&) { return std::string(R"({"version":"0.1.0"})") + "\n"; }},
      {"an array", [](const std::string& t) { return "[\"" + t + "\"]\n"; }},
      {"not JSON", [](const std::string& t) { return "token " + t + "\n"; }},
      {"invalid UTF-8", [](const std::string& t) { return R"({"token":")" + t + "\",\"x\":\"\xff\"}\n"; }},
      {"a NUL and more after the value",
       [](const std::string& t) { return R"({"token":")" + t + "\"}" + std::string("\0junk\n", 6); }},
      {"longer than the token line may be",
       [](const std::string& t) { return R"({"token":")" + t + R"(","pad":")" + std::string(5000, 'p') + "\"}\n"; }},
  };
  auto bridge = open_bridge(without_token_time());
  GamePeer game(bridge->port);
  join(*bridge, game, "game");  // takes number 1
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GamePeer intruder(bridge->port);
    intruder.send(c.first_line(bridge->token));
    ASSERT_TRUE(intruder.closed_silently(testing::promptly()));
  }
  {
    GamePeer quiet(bridge->port);  // connects and leaves without a line
  }
  auto reply = request_async(*bridge, "info");
  std::string id;
  ASSERT_NO_FATAL_FAILURE(read_id(game, id));
  EXPECT_EQ(id, "l2");  // the game stays current, no refused peer took a number
  game.send_line(R"({"id":"l2","response":1})");
  ASSERT_EQ(answer(reply), 1);
}

TEST(EdenBridgeTest, RightTokenWithExtraMembersIsAcceptedAndItsHelloIgnored) {
  auto bridge = open_bridge();
  GamePeer game(bridge->port);
  game.send_line(R"({"hello":{"world":"Altis"},"token":")" + bridge->token + R"(","version":"0.1.0"})");
  ASSERT_TRUE(eventually([&] { return eden_bridge_state(*bridge).has_value(); }));
  EXPECT_EQ(eden_bridge_state(*bridge), EdenValue::object());
  auto reply = request_async(*bridge, "info");
  std::string id;
  ASSERT_NO_FATAL_FAILURE(read_id(game, id));
  EXPECT_EQ(id, "l2");  // the connection took number 1
  game.send_line(R"({"id":"l2"})");
  ASSERT_EQ(answer(reply), nullptr);
}

TEST(EdenBridgeTest, TokenLineMustComeInTime) {
  EdenBridgeLimits limits;
  limits.token_time = 200ms;
  auto bridge = open_bridge(limits);
  GamePeer slow(bridge->port);
  // Well before the default time, so only the limit set here can close it.
  EXPECT_TRUE(slow.closed_silently(limits.token_time + testing::promptly()));
  EXPECT_FALSE(eden_bridge_state(*bridge).has_value());
}

size_t waiting(EdenBridge& bridge) {
  std::lock_guard lock(bridge.waiting_lock);
  return bridge.waiting.size();
}

// How many connections the bridge has put on the waiting list so far.
uint64_t taken(EdenBridge& bridge) {
  std::lock_guard lock(bridge.waiting_lock);
  return bridge.next_waiting;
}

// For a close the bridge made before a step the test has already seen: only the loopback's
// delivery is left, so the wrong peer closed shows within this instead of the patience.
std::chrono::milliseconds already_done() { return testing::stretched(std::chrono::milliseconds(2000)); }

TEST(EdenBridgeTest, AtTheCapTheOldestWaitingPeerMakesWayAndTheGameIsStillServed) {
  EdenBridgeLimits limits = without_token_time();
  limits.unauthenticated_connections = 2;
  auto bridge = open_bridge(limits);
  GamePeer oldest(bridge->port);
  ASSERT_TRUE(eventually([&] { return waiting(*bridge) == 1; }));
  GamePeer younger(bridge->port);
  ASSERT_TRUE(eventually([&] { return waiting(*bridge) == 2; }));

  GamePeer game(bridge->port);
  ASSERT_NO_FATAL_FAILURE(join(*bridge, game, "game"));
  // The game's connection met the cap as it was taken, before its token was read.
  ASSERT_TRUE(oldest.closed_silently(already_done()));

  // Idle peers coming and going never touch the connected game.
  {
    const uint64_t before = taken(*bridge);
    std::vector<std::unique_ptr<GamePeer>> idle;
    for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<GamePeer>(bridge->port));
    ASSERT_TRUE(eventually([&] { return taken(*bridge) == before + idle.size(); }));
    // Each was taken at the cap, so every close it made is done.
    ASSERT_EQ(waiting(*bridge), 2u);
    EXPECT_TRUE(idle.front()->closed_silently(already_done()));
    EXPECT_TRUE(younger.closed_silently(already_done()));
  }
  // Closing the bridge ends the request, should the test leave before its answer.
  testing::ReleasableCall<EdenValue> reply(
      [&] { return eden_request(*bridge, "info", EdenValue::object(), 60s); },
      [&] { close_eden_bridge(*bridge, 0ms); });
  std::string id;
  ASSERT_NO_FATAL_FAILURE(read_id(game, id));
  ASSERT_FALSE(id.empty());
  game.send_line(R"({"id":")" + id + R"(","response":"served"})");
  auto served = reply.within(testing::promptly());
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(*served, "served");
  ASSERT_TRUE(eventually([&] { return waiting(*bridge) == 0; }, testing::promptly()));

  // The newest waiting peer is kept and may still prove the token.
  GamePeer next(bridge->port);
  join(*bridge, next, "next");
}

// A table of the kernel's connections that names the owner of each test peer.
class FakeProc {
 public:
  FakeProc() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-proc-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) root = tmpl;
    std::filesystem::create_directories(root / "net");
    rows_ = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    save();
  }
  ~FakeProc() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // A socket bound on 127.0.0.1 whose connection to the bridge the table gives to `uid`.
  int bound_socket(uint16_t bridge_port, uid_t uid) {
    sockaddr_in addr;
    int fd = testing::bound_loopback(addr);
    EXPECT_GE(fd, 0);
    // 127.0.0.1 as the kernel prints it on a little-endian machine.
    rows_ += fmt::format("   0: 0100007F:{:04X} 0100007F:{:04X} 01 00000000:00000000 00:00000000 00000000 {:5}        0 1 1\n",
                         ntohs(addr.sin_port), bridge_port, uid);
    save();
    return fd;
  }

  std::filesystem::path root;

 private:
  void save() { std::ofstream(root / "net" / "tcp") << rows_; }
  std::string rows_;
};

TEST(EdenBridgeTest, PeersOfAnotherAccountAreClosedAtOnceAndNeverCount) {
  FakeProc proc;
  EdenBridgeLimits limits = without_token_time();
  limits.unauthenticated_connections = 1;
  limits.check_peer = [root = proc.root](int fd) { return check_owner_is_own(tcp_peer_owner_from_tables(fd, root)); };
  auto bridge = open_bridge(limits);
  GamePeer waiting_own(bridge->port, proc.bound_socket(bridge->port, ::geteuid()));
  ASSERT_TRUE(eventually([&] { return waiting(*bridge) == 1; }));
  for (int i = 0; i < 3; ++i) {
    GamePeer foreign(bridge->port, proc.bound_socket(bridge->port, ::geteuid() + 1));
    foreign.send_line(token_line(*bridge));  // the right token changes nothing
    ASSERT_TRUE(foreign.closed_silently(testing::promptly()));
  }
  GamePeer unknown(bridge->port);  // no row names its owner
  EXPECT_TRUE(unknown.closed_silently(testing::promptly()));
  EXPECT_FALSE(eden_bridge_state(*bridge).has_value());
  EXPECT_EQ(bridge->next_id.load(), 1u);
  // The player's own waiting peer was not pushed out by any of them.
  join(*bridge, waiting_own, "own");
}

// A peer gone before its turn could never pass the owner check: it costs no look-up, so a
// flood of connections made and dropped at once never makes the game wait for look-ups.
TEST(EdenBridgeTest, PeersThatHungUpBeforeTheirTurnAreRefusedWithoutALookUp) {
  struct Looks {
    std::atomic<int> count{0};
    std::atomic<bool> go_on{false};
  };
  auto looks = std::make_shared<Looks>();
  EdenBridgeLimits limits = without_token_time();
  // By value: the bridge's accepting thread outlives the test. The first look-up holds the
  // accepting thread until the others have come and gone.
  limits.check_peer = [looks](int) {
    if (looks->count++ == 0) {
      // Past the test's own steps before it lets go: only a test that failed midway waits it out.
      auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!looks->go_on && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    return Status{};
  };
  auto bridge = open_bridge(limits);
  GamePeer first(bridge->port);
  ASSERT_TRUE(eventually([&] { return looks->count == 1; }));
  for (int i = 0; i < 3; ++i) {
    GamePeer gone(bridge->port);
    sockaddr_storage mine{}, theirs{};
    socklen_t a = sizeof mine, b = sizeof theirs;
    ::getsockname(gone.fd(), reinterpret_cast<sockaddr*>(&mine), &a);
    ::getpeername(gone.fd(), reinterpret_cast<sockaddr*>(&theirs), &b);
    gone.close();
    // The bridge's end, still waiting to be accepted, has seen the peer's end of stream.
    EXPECT_TRUE(eventually([&] {
      return testing::tcp_state_of(*endpoint_of(theirs), *endpoint_of(mine)) == TCP_CLOSE_WAIT;
    }));
  }
  GamePeer game(bridge->port);
  looks->go_on = true;
  join(*bridge, game, "game");
  EXPECT_EQ(looks->count, 2);
}

TEST(EdenBridgeTest, AConnectionMadeByAnotherAccountNeverProvesTheToken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  auto bridge = open_bridge();
  std::string line = token_line(*bridge) + "\n";
  const int patience_ms = static_cast<int>(std::chrono::milliseconds(testing::promptly()).count());
  int result[2];
  ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls until _exit: the parent has threads.
    char outcome = 'x';
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(bridge->port);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        char c;
        outcome = ::poll(&p, 1, patience_ms) == 1 && ::recv(fd, &c, 1, 0) <= 0 ? 'c' : 'o';
      }
    }
    (void)!::write(result[1], &outcome, 1);
    ::_exit(0);
  }
  ::close(result[1]);
  char outcome = 0;
  EXPECT_EQ(::read(result[0], &outcome, 1), 1);
  ::close(result[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(outcome, 'c');  // closed without a word
  EXPECT_FALSE(eden_bridge_state(*bridge).has_value());
  EXPECT_EQ(bridge->next_id.load(), 1u);
}

// Connect-and-close loops of another account, each in a process of its own, paced to a rate
// for all together; they end with the flood, with the test, or after a minute. Held, each
// process keeps up to `kHeld` connections open until the bridge closes them.
class ForeignFlood {
 public:
  static constexpr int kHeld = 128;

  ForeignFlood(uint16_t port, int processes, int per_second, bool held = false) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(shared, MAP_FAILED);
    if (shared == MAP_FAILED) return;
    count_ = new (shared) std::atomic<uint64_t>(0);
    const pid_t parent = ::getpid();
    const long period_ns = 1'000'000'000L * processes / per_second;
    for (int i = 0; i < processes; ++i) {
      pid_t child = ::fork();
      if (child == 0) run(port, static_cast<uint32_t>(i), period_ns, held, parent, count_);
      if (child > 0) children_.push_back(child);
    }
  }
  ~ForeignFlood() {
    stop();
    if (count_) ::munmap(count_, sizeof *count_);
  }
  void stop() {
    for (pid_t child : children_) ::kill(child, SIGKILL);
    for (pid_t child : children_) ::waitpid(child, nullptr, 0);
    children_.clear();
  }
  uint64_t connections() const { return count_ ? count_->load() : 0; }

 private:
  [[noreturn]] static void run(uint16_t port, uint32_t index, long period_ns, bool held, pid_t parent,
                               std::atomic<uint64_t>* count) {
    // Only async-signal-safe calls until _exit: the parent has threads.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
    // Each process connects from an address of its own, so the ends that its closed
    // connections leave waiting never take the ports the game connects from.
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + index);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    timespec next{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    const time_t end = next.tv_sec + 60;
    pollfd open[kHeld];
    int held_now = 0;
    while (::getppid() == parent) {
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec >= end) break;
      // Connections the bridge has closed are let go; at the most held, one is waited for.
      if (held_now > 0 && ::poll(open, static_cast<nfds_t>(held_now), held_now == kHeld ? 10 : 0) > 0) {
        int kept = 0;
        for (int k = 0; k < held_now; ++k) {
          if (open[k].revents != 0) ::close(open[k].fd);
          else open[kept++] = open[k];
        }
        held_now = kept;
      }
      if (held_now == kHeld) continue;
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        timeval wait{1, 0};  // a full queue holds a connect this long at most
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        bool connected = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                         ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        if (connected) count->fetch_add(1);
        if (connected && held) open[held_now++] = pollfd{fd, POLLIN, 0};
        else ::close(fd);
      }
      next.tv_nsec += period_ns;
      next.tv_sec += next.tv_nsec / 1'000'000'000L;
      next.tv_nsec %= 1'000'000'000L;
      if (next.tv_sec < now.tv_sec - 1) next = now;  // after a long stall, no burst to catch up
      ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    ::_exit(0);
  }

  std::atomic<uint64_t>* count_ = nullptr;
  std::vector<pid_t> children_;
};

// The kernel retries a connect that found the queue full after one second, then after two more.
const auto kServedDespiteAFullQueue = 3s + testing::promptly();

// While another account floods the bridge, the game connects, proves its token and gets its
// first command; gives how long that took. Every wait is bounded by `within`, also the connect,
// which a full queue of the listener would otherwise hold for minutes.
std::optional<std::chrono::steady_clock::duration> serve_the_game_during_a_flood(EdenBridge& bridge,
                                                                                std::chrono::seconds within,
                                                                                bool held = false) {
  ForeignFlood flood(bridge.port, 8, 5000, held);
  // Long enough for the closed connections to pile up in the kernel's tables, which once made
  // every accept slow enough to fill the queue.
  std::this_thread::sleep_for(3s);
  const uint64_t flooded = flood.connections();
  if (flooded <= 1000u) {
    ADD_FAILURE() << "the flood made only " << flooded << " connections";
    return std::nullopt;
  }

  auto start = std::chrono::steady_clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval patience{within.count(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  GamePeer game(bridge.port, fd);
  join(bridge, game, "game", within);
  if (::testing::Test::HasFatalFailure()) return std::nullopt;
  auto reply = request_async(bridge, "info");
  std::string id;
  read_id(game, id);
  if (::testing::Test::HasFatalFailure()) return std::nullopt;
  auto waited = std::chrono::steady_clock::now() - start;
  // The flood still runs after the game was served.
  const uint64_t served_at = flood.connections();
  EXPECT_TRUE(eventually([&] { return flood.connections() > served_at + 100; }));
  game.send_line(R"({"id":")" + id + R"(","response":"served"})");
  EXPECT_EQ(answer(reply), "served");
  flood.stop();
  EXPECT_EQ(id, "l2");  // no connection of the flood took a number
  return waited;
}

TEST(EdenBridgeTest, AFloodFromAnotherAccountLeavesTheGameServedAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  auto bridge = open_bridge();
  auto waited = serve_the_game_during_a_flood(*bridge, kServedDespiteAFullQueue);
  ASSERT_TRUE(waited.has_value());
  EXPECT_LT(*waited, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(*waited).count() << " ms";
}

// Where a sandbox refuses netlink, each owner look-up reads the kernel's whole tables, which the
// flood's connections make long: the game is still served while the flood goes on, whether the
// flood drops its connections at once or holds them open until the bridge closes them.
TEST(EdenBridgeTest, AFloodFromAnotherAccountLeavesTheGameServedWhereNetlinkIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held open" : "dropped at once");
    std::optional<testing::TestBridge> bridge;
    bool refused = false;
    int why = 0;
    // The bridge's threads start from this one and inherit its filter; the test's own don't.
    std::thread([&] {
      refused = testing::refuse_netlink_on_this_thread();
      if (refused) bridge.emplace();
      else why = errno;
    }).join();
    ASSERT_TRUE(refused) << "couldn't refuse netlink: " << std::strerror(why);
    ASSERT_TRUE(bridge && bridge->shared());
    auto waited = serve_the_game_during_a_flood(**bridge, kServedDespiteAFullQueue, held);
    ASSERT_TRUE(waited.has_value());
    // Each reading of the tables takes long enough under the flood that the listener's queue
    // can fill, and then the game's connect is only taken on its first or second retry.
    EXPECT_LT(*waited, kServedDespiteAFullQueue)
        << std::chrono::duration_cast<std::chrono::milliseconds>(*waited).count() << " ms";
  }
}

TEST(EdenBridgeTest, ANewerGameReplacesTheCurrentOneWhichKeepsBeingHeard) {
  auto bridge = open_bridge();
  GamePeer a(bridge->port);
  join(*bridge, a, "a");
  auto to_a = request_async(*bridge, "first");
  std::string first_id;
  ASSERT_NO_FATAL_FAILURE(read_id(a, first_id));
  GamePeer b(bridge->port);
  join(*bridge, b, "b");

  // Commands go to B; an answer through A still reaches the request written to A.
  auto to_b = request_async(*bridge, "second");
  std::string second_id;
  ASSERT_NO_FATAL_FAILURE(read_id(b, second_id));
  a.send_line(R"({"id":")" + first_id + R"(","response":"from a"})");
  ASSERT_EQ(answer(to_a), "from a");
  b.send_line(R"({"id":")" + second_id + R"(","response":"from b"})");
  ASSERT_EQ(answer(to_b), "from b");

  // A's socket stayed open: its "hello" still counts.
  a.send_line(R"({"hello":"a again"})");
  ASSERT_TRUE(eventually([&] { return eden_bridge_state(*bridge) == "a again"; }));

  a.close();
  auto after_a = request_async(*bridge, "third");
  std::string third_id;
  ASSERT_NO_FATAL_FAILURE(read_id(b, third_id));
  b.send_line(R"({"id":")" + third_id + R"(","response":3})");
  ASSERT_EQ(answer(after_a), 3);

  b.close();
  ASSERT_TRUE(eventually([&] { return !eden_bridge_state(*bridge).has_value(); }, testing::promptly()));
}

TEST(EdenBridgeTest, GameInfoOutlivesAReplacementButNotTheEndOfTheCurrentGame) {
  auto bridge = open_bridge();
  GamePeer a(bridge->port);
  join(*bridge, a, "a");
  GamePeer b(bridge->port);
  b.send_line(token_line(*bridge));
  ASSERT_TRUE(eventually([&] { return bridge->next_id.load() == 3; }));
  EXPECT_EQ(eden_bridge_state(*bridge), (EdenValue{{"peer", "a"}}));
  b.close();
  ASSERT_TRUE(eventually([&] { return !eden_bridge_state(*bridge).has_value(); }, testing::promptly()));
  GamePeer c(bridge->port);
  c.send_line(token_line(*bridge));
  ASSERT_TRUE(eventually([&] { return eden_bridge_state(*bridge).has_value(); }));
  EXPECT_EQ(eden_bridge_state(*bridge), EdenValue::object());
}

TEST(EdenBridgeTest, RoutesLinesByTheFirstRuleThatApplies) {
  auto bridge = open_bridge();
  auto [sink, pushes] = eden::make_channel<EdenValue>();
  set_eden_push_sink(*bridge, std::move(sink));
  GamePeer game(bridge->port);
  join(*bridge, game, "game");

  for (const char* hello : {"null", "5", "[1,\"x\"]"}) {
    game.send_line(std::string(R"({"hello":)") + hello + "}");
    EdenValue expected = EdenValue::parse(hello);
    EXPECT_TRUE(eventually([&] { return eden_bridge_state(*bridge) == expected; })) << hello;
  }

  // "hello" wins over "id": the request is not answered.
  auto unanswered = request_async(*bridge, "a", 300ms);
  std::string id;
  ASSERT_NO_FATAL_FAILURE(read_id(game, id));
  game.send_line(R"({"hello":"h","id":")" + id + R"(","response":1})");
  ASSERT_EQ(answer(unanswered, 300ms + testing::promptly()), eden_error_reply(kEdenTimedOutText));
  EXPECT_TRUE(eventually([&] { return eden_bridge_state(*bridge) == "h"; }));

  // A numeric "push" is an answer; a string "push" with an id is a push.
  auto numeric_push = request_async(*bridge, "b");
  ASSERT_NO_FATAL_FAILURE(read_id(game, id));
  game.send_line(R"({"push":1,"id":")" + id + R"(","response":{"x":2}})");
  ASSERT_EQ(answer(numeric_push), (EdenValue{{"x", 2}}));

  auto pushed = request_async(*bridge, "c", 300ms);
  ASSERT_NO_FATAL_FAILURE(read_id(game, id));
  std::string push_line = R"({"data":[1],"id":")" + id + R"(","push":"review_check"})";
  game.send_line(push_line);
  auto got = pushes.recv_until(std::chrono::steady_clock::now() + testing::promptly());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, EdenValue::parse(push_line));
  ASSERT_EQ(answer(pushed, 300ms + testing::promptly()), eden_error_reply(kEdenTimedOutText));

  // A numeric id is ignored; the string one after it answers.
  auto numbered = request_async(*bridge, "d");
  ASSERT_NO_FATAL_FAILURE(read_id(game, id));
  game.send_line(R"({"id":)" + id.substr(1) + R"(,"response":"wrong"})");
  game.send_line(R"({"id":")" + id + R"(","response":"right"})");
  ASSERT_EQ(answer(numbered), "right");
}

TEST(EdenBridgeTest, BadLinesAreSkippedAndLongCrlfAndUnterminatedLinesAreRead) {
  auto bridge = open_bridge();
  GamePeer game(bridge->port);
  join(*bridge, game, "game");
  game.send("{not json\n\n[1,2]\n\"text\"\n");
  std::string long_text(100'000 - 12, 'x');
  game.send_line(R"({"hello":")" + long_text + "\"}");
  ASSERT_EQ(std::string(R"({"hello":")" + long_text + "\"}").size(), 100'000u);
  EXPECT_TRUE(eventually([&] { return eden_bridge_state(*bridge) == long_text; }));

  auto crlf = request_async(*bridge, "a");
  std::string id;
  ASSERT_NO_FATAL_FAILURE(read_id(game, id));
  game.send(R"({"id":")" + id + "\",\"response\":\"crlf\"}\r\n");
  ASSERT_EQ(answer(crlf), "crlf");

  auto last = request_async(*bridge, "b");
  ASSERT_NO_FATAL_FAILURE(read_id(game, id));
  game.send(R"({"id":")" + id + "\",\"response\":\"last\"}");
  ::shutdown(game.fd(), SHUT_WR);
  ASSERT_EQ(answer(last), "last");
  EXPECT_TRUE(eventually([&] { return !eden_bridge_state(*bridge).has_value(); }, testing::promptly()));
}

TEST(EdenBridgeTest, ALineThatIsNotUtf8OrTooLongEndsTheConnection) {
  EdenBridgeLimits limits;
  limits.line_bytes = 1000;
  auto bridge = open_bridge(limits);
  const std::string breakers[] = {"{\"hello\":\"\xc3\"}\n", R"({"hello":")" + std::string(2000, 'y') + "\"}\n"};
  for (const auto& line : breakers) {
    GamePeer game(bridge->port);
    join(*bridge, game, "game");
    game.send(line);
    ASSERT_TRUE(game.closed_silently(testing::promptly()));
    EXPECT_TRUE(eventually([&] { return !eden_bridge_state(*bridge).has_value(); }, testing::promptly()));
  }
}

// Whether the channel ends, with nothing in it, before a wait for its next value times out.
bool ended_in_time(eden::Receiver<EdenValue>& receiver) {
  const auto deadline = std::chrono::steady_clock::now() + testing::promptly();
  return receiver.recv_until(deadline) == std::nullopt && std::chrono::steady_clock::now() < deadline;
}

TEST(EdenBridgeTest, ReplacingThePushSinkEndsTheEarlierOne) {
  auto bridge = open_bridge();
  auto [first, first_rx] = eden::make_channel<EdenValue>();
  set_eden_push_sink(*bridge, std::move(first));
  auto [second, second_rx] = eden::make_channel<EdenValue>();
  set_eden_push_sink(*bridge, std::move(second));
  EXPECT_TRUE(ended_in_time(first_rx)) << "the earlier sink still takes pushes after it was replaced";
}

size_t open_descriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Whatever it holds when it closes, a closed bridge leaves no thread, socket, waiting request or
// push sink behind: a test's bridge never runs on into the next test.
TEST(EdenBridgeTest, ClosingEndsThePortEveryConnectionAndEveryThread) {
  const size_t before = open_descriptors();
  auto opened = open_eden_bridge(without_token_time());
  ASSERT_TRUE(opened);
  auto bridge = *opened;
  {
    auto [sink, pushes] = eden::make_channel<EdenValue>();
    set_eden_push_sink(*bridge, std::move(sink));
    GamePeer waiting_peer(bridge->port);
    ASSERT_TRUE(eventually([&] { return waiting(*bridge) == 1; }));
    GamePeer replaced(bridge->port), game(bridge->port);
    join(*bridge, replaced, "replaced");
    join(*bridge, game, "game");
    // Its own limit is longer than the wait for it below: only the close can end it in time.
    auto reply = request_async(*bridge, "info", 2 * testing::promptly());
    std::string id;
    ASSERT_NO_FATAL_FAILURE(read_id(game, id));  // the request waits for its answer

    ASSERT_TRUE(close_eden_bridge(*bridge, testing::promptly())) << "a thread of the bridge still runs";
    EXPECT_TRUE(reply->within(testing::promptly()).has_value()) << "the request went on after the close";
    EXPECT_TRUE(ended_in_time(pushes)) << "the push sink outlived the close";
    EXPECT_TRUE(waiting_peer.closed_silently(testing::promptly()));
    EXPECT_TRUE(replaced.closed_silently(testing::promptly()));
    EXPECT_TRUE(game.closed_silently(testing::promptly()));
    EXPECT_FALSE(GamePeer(bridge->port).connected());
    EXPECT_FALSE(eden_bridge_state(*bridge).has_value());
    EXPECT_FALSE(spawn_eden_thread(bridge, [] {}));
  }
  // A thread's own sockets go as it ends, just after the bridge heard of its end.
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before; }, testing::promptly())) << open_descriptors() << " against " << before;
  EXPECT_TRUE(close_eden_bridge(*bridge, 0s));  // a second close finds nothing left to end
}

}  // namespace
}  // namespace orvex
