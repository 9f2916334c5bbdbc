// The launcher's end of the radio link against a scripted plug-in on a loopback port.
#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "base/files.h"
#include "base/socket_owner.h"
#include "support/detached.h"
#include "support/loopback.h"
#include "support/scratch_dir.h"
#include "teamspeak/radio_link.h"
#include "teamspeak/radio_peer.h"

namespace orvex::radio {
namespace {

using namespace std::chrono_literals;
using testing::PeerConnection;
using testing::ScriptedPeer;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";

RadioLinkOptions on(uint16_t port) { return RadioLinkOptions{port, 2000ms, 10000ms}; }

TEST(RadioLinkTest, EmptyKeyConnectsNowhere) {
  ScriptedPeer peer([](PeerConnection&) {});
  auto link = open_radio_link("", on(peer.port()));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().full_text(), "the plugin has no key yet; press Play to set TeamSpeak up");
  EXPECT_EQ(peer.connections(), 0);
}

TEST(RadioLinkTest, NobodyListening) {
  auto link = open_radio_link(kKey, on(testing::closed_port()));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "TeamSpeak isn't running with Orvex's plugin");
  ASSERT_EQ(link.error().chain().size(), 2u);
  EXPECT_EQ(link.error().chain()[1], errno_error(ECONNREFUSED).full_text());
}

// A port whose listener's queue is full: the kernel drops each connect's first step (with or
// without SYN cookies), so a connect to it never completes and only the link's own time limit
// ends it.
TEST(RadioLinkTest, AConnectThePortNeverTakesEndsAtTheTimeLimit) {
  sockaddr_in addr;
  int listener = testing::bound_loopback(addr);
  ASSERT_GE(listener, 0);
  // A queue of one holds two connections.
  ASSERT_EQ(::listen(listener, 1), 0);
  int fillers[2];
  for (int& filler : fillers) {
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ASSERT_TRUE(testing::holds_within(testing::promptly(), [&] { return testing::waiting_to_be_accepted(listener) == 2; }));
  RadioLinkOptions options = on(ntohs(addr.sin_port));
  options.connect_timeout = 300ms;
  // Left behind if the limit is gone: a connect the kernel keeps trying lasts minutes.
  auto link = testing::run_detached([options] { return open_radio_link(kKey, options); });
  ASSERT_EQ(link.wait_for(options.connect_timeout + testing::promptly()), std::future_status::ready)
      << "the connect went on past its time limit";
  auto opened = link.get();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().full_text(), "TeamSpeak isn't running with Orvex's plugin: " + errno_error(ETIMEDOUT).full_text());
  for (int filler : fillers) ::close(filler);
  ::close(listener);
}

TEST(RadioLinkTest, OpeningSendsTheKeyThenHello) {
  std::promise<std::vector<std::string>> seen;
  ScriptedPeer peer([&](PeerConnection& c) {
    auto key = c.read_line();
    c.send("  OK\r\n");
    auto hello = c.read_line();
    seen.set_value({key.value_or("?"), hello.value_or("?")});
    c.send("ORVEX-RADIO 1 9.9.9-anything\n");
    c.wait_closed();
  });
  auto link = open_radio_link(kKey, on(peer.port()));
  ASSERT_TRUE(link) << link.error().full_text();
  EXPECT_EQ(seen.get_future().get(), (std::vector<std::string>{"KEY " + std::string(kKey), "HELLO"}));
}

TEST(RadioLinkTest, RefusalsWhileOpening) {
  struct Case {
    std::string key_reply;
    std::string banner;
    std::string error;
  };
  const Case cases[] = {
      {"ERR bad key\n", "", "the TeamSpeak plugin refused this launcher (ERR bad key); press Play to set TeamSpeak up again"},
      {"ok\n", "", "the TeamSpeak plugin refused this launcher (ok); press Play to set TeamSpeak up again"},
      {"OK\n", "ORVEX-RADIO 1\n", "the TeamSpeak plugin answered \"ORVEX-RADIO 1\""},
      {"OK\n", "ORVEX-RADIO 2 0.2.0\n", "the TeamSpeak plugin answered \"ORVEX-RADIO 2 0.2.0\""},
      {"OK\n", "", "the TeamSpeak plugin hung up"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.error);
    ScriptedPeer peer([&](PeerConnection& c) {
      c.read_line();
      c.send(tc.key_reply);
      if (tc.key_reply != "OK\n") return;  // the plug-in closes after a bad key
      c.read_line();
      if (tc.banner.empty()) return;
      c.send(tc.banner);
      c.wait_closed();
    });
    auto link = open_radio_link(kKey, on(peer.port()));
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().full_text(), tc.error);
  }
}

TEST(RadioLinkTest, ReplyLines) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;  // raw bytes for each request
    std::vector<std::string> expected;  // the replies, or "error: ..." for a failure
  };
  const Case cases[] = {
      {"blanks and CRLF", {" \t OK \r\n"}, {"OK"}},
      {"bare LF", {"\n"}, {""}},
      {"two lines in one write", {"OK\nSTATUS true 0\n", ""}, {"OK", "STATUS true 0"}},
      {"300-byte line", {std::string(300, 'a') + "\n", ""}, {std::string(256, 'a'), std::string(44, 'a')}},
      {"not UTF-8", {"O\xff\xfeK\n"}, {"error: stream did not contain valid UTF-8"}},
      {"ERR then close", {"ERR unknown request\n"}, {"ERR unknown request", "error: the TeamSpeak plugin hung up"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ScriptedPeer peer([&](PeerConnection& c) {
      if (!testing::plugin_handshake(c, kKey)) return;
      for (const auto& r : tc.replies) {
        if (!c.read_line()) return;
        c.send(r);
      }
      // After its replies the peer hangs up, so a further request finds it gone.
      c.hang_up();
    });
    auto link = open_radio_link(kKey, on(peer.port()));
    ASSERT_TRUE(link) << link.error().full_text();
    for (const auto& want : tc.expected) {
      auto reply = plugin_exchange(*link, "STATUS");
      if (want.starts_with("error: ")) {
        ASSERT_FALSE(reply) << *reply;
        EXPECT_EQ(reply.error().full_text(), want.substr(7));
      } else {
        ASSERT_TRUE(reply) << reply.error().full_text();
        EXPECT_EQ(*reply, want);
      }
    }
  }
}

TEST(RadioLinkTest, EmptyReplyQuotedForArming) {
  EXPECT_EQ(plugin_answered("").full_text(), "the TeamSpeak plugin answered \"\"");
  // Nothing in it turns the message around, joins its opening quote or an escape, nor spells an
  // escape out that reads as one.
  const struct {
    const char* what;
    std::string reply, quoted;
  } cases[] = {
      {"escapes of a literal", "a\"b\\c\td\re\nf", R"("a\"b\\c\td\re\nf")"},
      {"controls", std::string("x\0y\x7f\x01", 5), R"("x\0y\u{7f}\u{1}")"},
      {"letters as they are", "h\xc3\xa9", "\"h\xc3\xa9\""},
      {"bidirectional controls and a first mark", "\u0301a\u202eb\u2067c\u061cd\u200fe\u0301",
       R"("\u{301}a\u{202e}b\u{2067}c\u{61c}d\u{200f}e)" "\u0301\""},
      {"each of a first run of marks", "\u0301\u0302a", R"("\u{301}\u{302}a")"},
      {"marks after an escape", "a\u202e\u0301\u0302b\"\u0303", R"("a\u{202e}\u{301}\u{302}b\"\u{303}")"},
      {"an escape spelt out", R"(a\u{202e}b)", R"("a\\u{202e}b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(quoted_reply(c.reply), c.quoted);
  }
}

TEST(RadioLinkTest, StallEndsAtTheReadTimeout) {
  ScriptedPeer peer([](PeerConnection& c) {
    if (!testing::plugin_handshake(c, kKey)) return;
    c.read_line();
    c.wait_closed();  // never answers
  });
  RadioLinkOptions options{peer.port(), 2000ms, 100ms};
  // Well past the time the exchange is given below, so only the read time-out can end it then.
  const auto promptly = testing::promptly();
  options.reply_deadline = options.read_timeout + 2 * promptly;
  auto link = open_radio_link(kKey, options);
  ASSERT_TRUE(link) << link.error().full_text();
  auto start = std::chrono::steady_clock::now();
  auto reply = plugin_exchange(*link, "ARM 6");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().full_text(), errno_error(EAGAIN).full_text());
  EXPECT_LT(std::chrono::steady_clock::now() - start, options.read_timeout + promptly);
}

// Bytes that keep coming, each well within the read time-out, but the whole reply or payload
// only after its deadline.
TEST(RadioLinkTest, DrippedRepliesEndAtTheExchangeDeadline) {
  struct Case {
    std::string name;
    std::string line;           // sent at once after the request
    std::string dripped;        // then one byte at a time
    bool cut;                   // the request is a CUT with its payload
  };
  const Case cases[] = {
      {"reply line", "", "OK\n", false},
      {"clip payload", "PCM 2 1\n", std::string("\x01\x00\x02\x00", 4), true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ScriptedPeer peer([&](PeerConnection& c) {
      if (!testing::plugin_handshake(c, kKey)) return;
      if (!c.read_line()) return;
      c.send(tc.line);
      for (char b : tc.dripped) {
        std::this_thread::sleep_for(150ms);
        c.send(std::string(1, b));
      }
      c.wait_closed();
    });
    RadioLinkOptions options = on(peer.port());
    options.read_timeout = 5000ms;
    options.reply_deadline = tc.cut ? 5000ms : 200ms;
    options.payload_deadline = 200ms;
    auto link = open_radio_link(kKey, options);
    ASSERT_TRUE(link) << link.error().full_text();
    std::optional<Error> failure;
    if (tc.cut) {
      if (auto clip = cut_radio_clip(*link, 1, 2); !clip) failure = clip.error();
    } else if (auto reply = plugin_exchange(*link, "ARM 6"); !reply) {
      failure = reply.error();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->full_text(), errno_error(EAGAIN).full_text());
  }
}

// The kernel's table as it is, but every socket owned by another account.
Status peer_seen_as_foreign(int fd, const fs::path& proc) {
  auto real = read_file("/proc/net/tcp", 64ull << 20);
  if (!real) return fail(std::move(real.error()));
  std::string forged;
  std::string_view rest = *real;
  for (bool header = true; !rest.empty(); header = false) {
    size_t nl = rest.find('\n');
    std::string line(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!header) {
      // columns: sl local rem st tx:rx tr:when retrnsmt uid
      size_t pos = 0;
      for (int field = 0; field < 7; ++field) pos = line.find(' ', line.find_first_not_of(' ', pos));
      pos = line.find_first_not_of(' ', pos);
      line.replace(pos, line.find(' ', pos) - pos, std::to_string(::geteuid() + 1));
    }
    forged += line + "\n";
  }
  fs::create_directories(proc / "net");
  std::ofstream(proc / "net" / "tcp") << forged;
  return check_owner_is_own(tcp_peer_owner_from_tables(fd, proc));
}

TEST(RadioLinkTest, AListenerOfAnotherAccountNeverHearsTheKey) {
  testing::ScratchDir dir;
  std::promise<std::optional<std::string>> heard;
  ScriptedPeer peer([&](PeerConnection& c) { heard.set_value(c.read_line()); });
  RadioLinkOptions options = on(peer.port());
  options.check_peer = [&](int fd) { return peer_seen_as_foreign(fd, dir.path() / "proc"); };
  auto link = open_radio_link(kKey, options);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().full_text(),
            "Orvex couldn't confirm that the radio port is your TeamSpeak's, so it kept its key back; close the "
            "program holding the port and restart TeamSpeak: the other end of the connection belongs to another "
            "account");
  EXPECT_EQ(heard.get_future().get(), std::nullopt);
}

// The radio port lies in the range of source ports the system hands out: with nothing
// listening, a connect can be given the port itself and join its own socket. Here a socket is
// bound to a port and connected to it, as that connect would be.
TEST(RadioLinkTest, AConnectionToItselfIsRefusedBeforeAnythingIsWritten) {
  sockaddr_in addr;
  int fd = testing::bound_loopback(addr);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int spare = ::dup(fd);  // keeps the socket, so what the link wrote could still be read back
  auto link = prove_radio_link(fd, kKey, on(ntohs(addr.sin_port)));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().full_text(),
            "TeamSpeak isn't running with Orvex's plugin: the connection came back to the launcher itself");
  char c;
  EXPECT_EQ(::recv(spare, &c, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(spare);
}

// A plug-in without its key file closes at once: by the time the owner is looked up its end
// may be gone, its end of stream here already or still on its way, and the link says that it
// hung up.
TEST(RadioLinkTest, APluginThatHungUpBeforeTheOwnerCheckIsToldAsSuch) {
  struct Case {
    const char* what;
    std::chrono::milliseconds closes_after_the_check;  // negative: closed before it
  };
  const Case cases[] = {
      {"its end of stream here before the check", -1ms},
      {"its end of stream on its way as the check ends", 0ms},
      {"its end of stream late", 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sockaddr_in addr;
    int listener = testing::bound_loopback(addr);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int plugin_end = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    RadioLinkOptions options = on(ntohs(addr.sin_port));
    std::thread closer;
    if (c.closes_after_the_check < 0ms) {
      ::close(plugin_end);
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 10'000), 1);  // its end of stream has come
    } else {
      // The check no longer finds the plug-in's end, whose close hasn't reached this one yet.
      options.check_peer = [&](int) -> Status {
        closer = std::thread([&, wait = c.closes_after_the_check] {
          std::this_thread::sleep_for(wait);
          ::close(plugin_end);
        });
        return fail("the other end of the connection isn't on this machine or has closed");
      };
    }
    auto link = prove_radio_link(fd, kKey, options);
    if (closer.joinable()) closer.join();
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().full_text(), "the TeamSpeak plugin hung up");
  }
}

// A plug-in that echoes the key line back, wherever a reply goes into an error.
TEST(RadioLinkTest, NoErrorBuiltFromAReplyCarriesTheKey) {
  const std::string echo = "KEY " + std::string(kKey);
  struct Case {
    std::string name;
    std::function<void(PeerConnection&)> serve;
    std::function<std::string(uint16_t port)> error;
  };
  auto opened = [](uint16_t port) -> RadioLink {
    auto link = open_radio_link(kKey, on(port));
    EXPECT_TRUE(link) << link.error().full_text();
    return link ? std::move(*link) : RadioLink();
  };
  const Case cases[] = {
      {"the key's reply",
       [&](PeerConnection& c) {
         c.read_line();
         c.send(echo + "\n");
       },
       [](uint16_t port) { return open_radio_link(kKey, on(port)).error().full_text(); }},
      {"the banner",
       [&](PeerConnection& c) {
         c.read_line();
         c.send("OK\n");
         c.read_line();
         c.send("ORVEX-RADIO 2 " + echo + "\n");
       },
       [](uint16_t port) { return open_radio_link(kKey, on(port)).error().full_text(); }},
      {"an arming reply",
       [&](PeerConnection& c) {
         if (!testing::plugin_handshake(c, kKey)) return;
         c.read_line();
         c.send("ERR " + echo + " " + echo + "\n");
         c.wait_closed();
       },
       [&](uint16_t port) {
         auto link = opened(port);
         auto reply = plugin_exchange(link, "ARM 6");
         return reply ? plugin_answered(*reply).full_text() : reply.error().full_text();
       }},
      {"a clip's reply",
       [&](PeerConnection& c) {
         if (!testing::plugin_handshake(c, kKey)) return;
         c.read_line();
         c.send(echo + "\n");
         c.wait_closed();
       },
       [&](uint16_t port) {
         auto link = opened(port);
         return cut_radio_clip(link, 1, 2).error().full_text();
       }},
  };
  const std::string expected[] = {
      "the TeamSpeak plugin refused this launcher (KEY [key withheld]); press Play to set TeamSpeak up again",
      "the TeamSpeak plugin answered \"ORVEX-RADIO 2 KEY [key withheld]\"",
      "the TeamSpeak plugin answered \"ERR KEY [key withheld] KEY [key withheld]\"",
      "the TeamSpeak plugin answered \"KEY [key withheld]\"",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ScriptedPeer peer(cases[i].serve);
    std::string error = cases[i].error(peer.port());
    EXPECT_EQ(error.find(kKey), std::string::npos) << error;
    EXPECT_EQ(error, expected[i]);
  }
}

std::string pcm_bytes(const std::vector<int16_t>& samples) {
  std::string out;
  for (int16_t s : samples) {
    out += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
    out += static_cast<char>(static_cast<uint16_t>(s) >> 8);
  }
  return out;
}

TEST(RadioLinkTest, CutReadsTheAnnouncedSamples) {
  std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 258};
  std::vector<std::string> lines;
  std::promise<std::vector<std::string>> seen;
  ScriptedPeer peer([&](PeerConnection& c) {
    if (!testing::plugin_handshake(c, kKey)) return;
    lines.push_back(c.read_line().value_or("?"));
    // The line and its payload in one write: the reader keeps what came with the line.
    c.send("PCM 6 3\n" + pcm_bytes(samples));
    lines.push_back(c.read_line().value_or("?"));
    c.send("PCM +2 +1 extra words\n" + pcm_bytes({7, 8}));
    lines.push_back(c.read_line().value_or("?"));
    seen.set_value(lines);
    c.send("PCM 0 0\n");
    c.wait_closed();
  });
  auto link = open_radio_link(kKey, on(peer.port()));
  ASSERT_TRUE(link) << link.error().full_text();
  auto clip = cut_radio_clip(*link, 1000, 18446744073709551615ull);
  ASSERT_TRUE(clip) << clip.error().full_text();
  EXPECT_EQ(clip->samples, samples);
  EXPECT_EQ(clip->frames, 3u);
  auto plus = cut_radio_clip(*link, 5, 6);
  ASSERT_TRUE(plus) << plus.error().full_text();
  EXPECT_EQ(plus->samples, (std::vector<int16_t>{7, 8}));
  EXPECT_EQ(plus->frames, 1u);
  auto empty = cut_radio_clip(*link, 7, 8);
  ASSERT_TRUE(empty) << empty.error().full_text();
  EXPECT_TRUE(empty->samples.empty());
  EXPECT_EQ(empty->frames, 0u);
  EXPECT_EQ(seen.get_future().get(), (std::vector<std::string>{"CUT 1000 18446744073709551615", "CUT 5 6", "CUT 7 8"}));
}

TEST(RadioLinkTest, CutRefusesBadReplies) {
  struct Case {
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {"PCX 1 1\n", "the TeamSpeak plugin answered \"PCX 1 1\""},
      {"pcm 1 1\n", "the TeamSpeak plugin answered \"pcm 1 1\""},
      {"PCM 1\n", "the TeamSpeak plugin answered \"PCM 1\""},
      {"ERR bad range\n", "the TeamSpeak plugin answered \"ERR bad range\""},
      {"PCM -1 1\n", "invalid digit found in string"},
      {"PCM 1 x\n", "invalid digit found in string"},
      {"PCM + 1\n", "invalid digit found in string"},
      {"PCM 18446744073709551616 1\n", "number too large to fit in target type"},
      {"PCM 256001 1\n", "the TeamSpeak plugin sent too much audio"},
      {"PCM 4 1\n\x01\x00\x02", "failed to fill whole buffer"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.reply);
    ScriptedPeer peer([&](PeerConnection& c) {
      if (!testing::plugin_handshake(c, kKey)) return;
      c.read_line();
      c.send(tc.reply);  // then hangs up
    });
    auto link = open_radio_link(kKey, on(peer.port()));
    ASSERT_TRUE(link) << link.error().full_text();
    auto clip = cut_radio_clip(*link, 1, 2);
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().full_text(), tc.error);
  }
}

TEST(RadioLinkTest, LargestPayloadIsAccepted) {
  std::vector<int16_t> samples(kMaxClipSamples);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7);
  ScriptedPeer peer([&](PeerConnection& c) {
    if (!testing::plugin_handshake(c, kKey)) return;
    c.read_line();
    c.send("PCM 256000 500\n" + pcm_bytes(samples));
    c.wait_closed();
  });
  auto link = open_radio_link(kKey, on(peer.port()));
  ASSERT_TRUE(link) << link.error().full_text();
  auto clip = cut_radio_clip(*link, 1, 2);
  ASSERT_TRUE(clip) << clip.error().full_text();
  EXPECT_EQ(clip->samples, samples);
  EXPECT_EQ(clip->frames, 500u);
}

}  // namespace
}  // namespace orvex::radio
