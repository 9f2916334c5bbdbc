// The digests of a run's checks on a few threads: the order they come back in, what the page
// is told is being hashed, and the cancel, pause and drop that end or hold them.
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/bounded.h"
#include "support/read_hook.h"
#include "sync/hash_pool.h"
#include "sync_files.h"

namespace orvex {
namespace {

using testing::put_file;
using testing::sha256_hex;
using testing::SyncDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kBlock = 1 << 20;  // a digest reads this much at a time

std::string bytes_of(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7) >> 3);
  return s;
}

UniqueFd open_file(const fs::path& p) { return UniqueFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)); }

struct Flags {
  std::atomic<bool> cancel{false};
  std::atomic<bool> pause{false};
  HashWatch watch() { return HashWatch{&cancel, &pause, nullptr, 2ms}; }
};

// However many threads hash and whichever file ends first, each check takes its digests back
// in the order it handed the files over, a file that couldn't be opened in its place.
TEST(HashPool, DigestsComeBackInTheOrderHandedOver) {
  SyncDir dir;
  std::vector<std::string> contents;
  // Large files first, so the small ones after them end first wherever there are threads.
  for (int k = 0; k < 24; ++k) {
    size_t size = k % 6 == 0 ? 3 * kBlock + 5 : static_cast<size_t>(k) * 1000;
    contents.push_back(bytes_of(size, k));
    put_file(dir / fmt::format("f{}", k), contents.back());
  }
  for (unsigned threads : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE(fmt::format("{} threads", threads));
    Flags flags;
    HashPool pool(threads, flags.watch());
    // Two checks at once, as the engine runs them, each holding half the files.
    DigestQueue first(pool, 0), second(pool, 1);
    for (int k = 0; k < 24; ++k) {
      DigestQueue& q = k % 2 ? second : first;
      if (k == 9) q.push(Error("couldn't open f9"));
      else q.push(open_file(dir / fmt::format("f{}", k)), fmt::format("@m/f{}", k));
    }
    for (int k = 0; k < 24; ++k) {
      DigestQueue& q = k % 2 ? second : first;
      auto digest = q.pop();
      if (k == 9) {
        ASSERT_FALSE(digest);
        EXPECT_EQ(digest.error().text(), "couldn't open f9");
      } else {
        ASSERT_TRUE(digest) << k << ": " << digest.error().full_text();
        EXPECT_EQ(*digest, sha256_hex(contents[static_cast<size_t>(k)])) << k;
      }
    }
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());
    EXPECT_TRUE(pool.hashing().empty());
  }
}

// Held by a pause before their first block, the files being hashed are named in the order they
// started; a cancel ends them and those still waiting.
TEST(HashPool, APausedPoolNamesWhatItHashesAndACancelEndsIt) {
  SyncDir dir;
  for (int k = 0; k < 4; ++k) put_file(dir / fmt::format("f{}", k), bytes_of(2 * kBlock, k));
  size_t read = 0;
  ASSERT_TRUE(testing::watch_reads(dir / "f0", [&](size_t n) { read += n; }));
  Flags flags;
  flags.pause = true;
  HashPool pool(2, flags.watch());
  DigestQueue first(pool, 0), second(pool, 1);
  first.push(open_file(dir / "f0"), "@a/f0");
  first.push(open_file(dir / "f1"), "@a/f1");
  second.push(open_file(dir / "f2"), "@b/f2");
  second.push(open_file(dir / "f3"), "@b/f3");
  const std::vector<std::string> started = {"@a/f0", "@a/f1"};
  EXPECT_TRUE(testing::holds_within(testing::promptly(), [&] { return pool.hashing() == started; }))
      << fmt::format("{}", fmt::join(pool.hashing(), ", "));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pool.hashing(), started) << "a file went on while paused";
  testing::stop_watching_reads();
  EXPECT_EQ(read, 0u) << "bytes were read while paused";

  flags.cancel = true;
  testing::ReleasableCall<bool> ended(
      [&] {
        bool all = true;
        for (DigestQueue* q : {&first, &second})
          while (!q->empty()) {
            auto d = q->pop();
            all = all && !d && d.error().is_cancelled();
          }
        return all;
      },
      [&] { flags.pause = false; });
  auto all_cancelled = ended.within(testing::promptly());
  ASSERT_TRUE(all_cancelled) << "the paused digests didn't hear the cancel";
  EXPECT_TRUE(*all_cancelled);
  EXPECT_TRUE(pool.hashing().empty());
}

// A thread that comes free takes the earliest check's next file, though a later check handed
// one over before it.
TEST(HashPool, TheEarliestCheckIsServedFirst) {
  SyncDir dir;
  for (int k = 0; k < 3; ++k) put_file(dir / fmt::format("f{}", k), bytes_of(kBlock, k));
  Flags flags;
  flags.pause = true;
  HashPool pool(1, flags.watch());
  auto blocker = std::make_unique<DigestQueue>(pool, 0);
  DigestQueue early(pool, 1), late(pool, 5);
  blocker->push(open_file(dir / "f0"), "@a/f0");
  ASSERT_TRUE(testing::holds_within(testing::promptly(), [&] { return pool.hashing().size() == 1; }));
  late.push(open_file(dir / "f2"), "@c/f2");
  early.push(open_file(dir / "f1"), "@b/f1");
  // Still paused: the file the thread takes next shows, held before its first block.
  blocker.reset();
  EXPECT_TRUE(testing::holds_within(testing::promptly(), [&] {
    return pool.hashing() == std::vector<std::string>{"@b/f1"};
  })) << fmt::format("{}", fmt::join(pool.hashing(), ", "));
  flags.pause = false;
  EXPECT_TRUE(early.pop());
  EXPECT_TRUE(late.pop());
}

// A long digest hears a cancel, a pause and a drop within one block, whether the pool's thread
// or the asking one hashes; a lifted pause lets it finish with the right digest.
TEST(HashPool, ALongDigestHearsItsFlagsWithinABlock) {
  enum class Then { cancel, pause_then_resume, pause_then_cancel, queue_let_go, pool_drops_all };
  const struct {
    const char* name;
    Then then;
  } cases[] = {{"cancel", Then::cancel},
               {"pause, then resume", Then::pause_then_resume},
               {"pause, then cancel", Then::pause_then_cancel},
               {"the check lets go of its queue", Then::queue_let_go},
               {"the pool drops everything", Then::pool_drops_all}};
  SyncDir dir;
  const std::string big = bytes_of(12 * kBlock, 3);
  put_file(dir / "big", big);
  for (unsigned threads : {0u, 2u}) {
    for (const auto& c : cases) {
      // Letting go of the queue leaves no one to hash it on the asking thread.
      if (threads == 0 && c.then == Then::queue_let_go) continue;
      SCOPED_TRACE(fmt::format("{} threads, {}", threads, c.name));
      Flags flags;
      HashPool pool(threads, flags.watch());
      auto queue = std::make_unique<DigestQueue>(pool, 0);
      std::atomic<size_t> read{0}, read_after{0};
      std::atomic<bool> flagged{false};
      ASSERT_TRUE(testing::watch_reads(dir / "big", [&](size_t n) {
        if (flagged) read_after += n;
        if ((read += n) >= 2 * kBlock && !flagged.exchange(true)) {
          switch (c.then) {
            case Then::cancel: flags.cancel = true; break;
            case Then::pause_then_resume:
            case Then::pause_then_cancel:
            case Then::queue_let_go: flags.pause = true; break;
            case Then::pool_drops_all: pool.drop_all(); break;
          }
        }
      }));
      queue->push(open_file(dir / "big"), "@m/big");
      std::optional<Result<std::string>> digest;
      if (c.then == Then::queue_let_go) {
        ASSERT_TRUE(testing::holds_within(testing::promptly(), [&] { return flagged.load(); }));
        queue.reset();
        EXPECT_TRUE(testing::holds_within(testing::promptly(), [&] { return pool.hashing().empty(); }))
            << "the digest went on for nobody";
      } else {
        testing::ReleasableCall<Result<std::string>> taken([&] { return queue->pop(); }, [&] {
          flags.pause = false;
          flags.cancel = true;
        });
        if (c.then == Then::pause_then_resume || c.then == Then::pause_then_cancel) {
          ASSERT_TRUE(testing::holds_within(testing::promptly(), [&] { return flagged.load(); }));
          std::this_thread::sleep_for(100ms);
          EXPECT_LE(read_after.load(), kBlock) << "the digest went on reading while paused";
          EXPECT_TRUE(taken.waits_for(0ms)) << "a paused digest ended";
          if (c.then == Then::pause_then_resume) flags.pause = false;
          else flags.cancel = true;
        }
        digest = taken.within(testing::promptly());
        ASSERT_TRUE(digest) << "the digest didn't end";
      }
      testing::stop_watching_reads();
      if (c.then == Then::pause_then_resume) {
        ASSERT_TRUE(*digest) << digest->error().full_text();
        EXPECT_EQ(**digest, sha256_hex(big));
      } else {
        EXPECT_LE(read_after.load(), kBlock) << "the digest went on reading";
        if (digest) {
          ASSERT_FALSE(*digest);
          EXPECT_TRUE(digest->error().is_cancelled());
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvex
