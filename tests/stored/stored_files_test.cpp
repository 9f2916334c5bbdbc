// Every file the launcher writes and reads back later: the largest its writer allows reads
// back whole, and where the writer has a limit, one byte more is refused and the file stays as
// it was. What fills each file is said at its check: the records read straight from the text
// (settings, sign-ins) are filled with their smallest entries, the costliest to read for their
// size; the digest cache with entries under long paths and the review store with one long text,
// which reach the text limit but not the most entries or parsed values a file of that size holds.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "auth/fake_secret_store.h"
#include "auth/sign_in_store.h"
#include "base/files.h"
#include "base/json.h"
#include "eden/addon_install.h"
#include "eden/fake_host.h"
#include "eden/reviews.h"
#include "logs/log_files.h"
#include "settings/settings_file.h"
#include "state/join_link_record.h"
#include "support/scratch_dir.h"
#include "sync/local_cache.h"
#include "support/largest_files.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

// Entries numbered in a fixed width, so that each adds the same number of bytes to the text.
std::string numbered(size_t i) { return fmt::format("{:07}", i); }

// The number of entries that fit in `limit` bytes, given the text's size with one and with two.
size_t entries_within(uint64_t limit, uint64_t with_one, uint64_t with_two) {
  return 1 + static_cast<size_t>((limit - with_one) / (with_two - with_one));
}

// Learned stream counts under numbered keys, the rest of the limit in the extra launch options.
void settings_file(const fs::path& dir) {
  const fs::path path = dir / "settings.json";
  Settings s;
  s.base_url = "https://orvex.sorvik.example";
  auto text_size = [&] { return settings_file_text(s)->size(); };
  // The learned stream counts, one per community.
  s.learned_streams[numbered(0)] = 1;
  const uint64_t one = text_size();
  s.learned_streams[numbered(1)] = 1;
  const size_t n = entries_within(kSettingsFileLimit, one, text_size());
  for (size_t i = 2; i < n; ++i) s.learned_streams.emplace_hint(s.learned_streams.end(), numbered(i), 1);
  s.launch.extra.append(kSettingsFileLimit - text_size(), 'x');
  ASSERT_EQ(text_size(), kSettingsFileLimit);

  ASSERT_TRUE(save_settings(s, path));
  EXPECT_EQ(size_of(path), kSettingsFileLimit);
  EXPECT_TRUE(load_settings(path) == s);

  Settings more = s;
  more.launch.extra += 'x';
  auto refused = save_settings(more, path);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_text().find("larger than"), std::string::npos) << refused.error().full_text();
  EXPECT_TRUE(load_settings(path) == s);
}

// One-letter tokens under numbered keys; the last token takes the rest of the limit.
void sign_in_file(const fs::path& dir) {
  const fs::path path = dir / "tokens.json";
  SignInStore store(std::make_shared<testing::MissingSecretStore>());
  store.set_file(path);
  std::map<std::string, std::string> tokens;
  auto text_size = [&] { return json::to_json(tokens)->size(); };
  tokens[numbered(0)] = "t";
  const uint64_t one = text_size();
  tokens[numbered(1)] = "t";
  const size_t n = entries_within(kSignInFileLimit, one, text_size());
  for (size_t i = 2; i < n; ++i) tokens.emplace_hint(tokens.end(), numbered(i), "t");
  // The last sign-in goes through the store, with a token that fills the file to its limit.
  const std::string last = numbered(n - 1);
  tokens.erase(last);
  ASSERT_TRUE(atomic_replace(path, dir / "tokens.json.tmp", *json::to_json(tokens)));
  tokens[last] = "";
  const std::string token(kSignInFileLimit - text_size(), 't');
  tokens[last] = token;
  ::testing::internal::CaptureStderr();  // the store says each time that there is no keyring
  auto saved = store.save(last, token);
  auto refused = store.save("https://one.more.example", "t");
  (void)::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(saved) << saved.error().full_text();
  EXPECT_EQ(size_of(path), kSignInFileLimit);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_text().find("larger than"), std::string::npos) << refused.error().full_text();
  auto back = store.load_private();
  EXPECT_EQ(back.size(), tokens.size());
  EXPECT_TRUE(back == tokens);
}

// A mod folder's cache and a linked folder's cache have one writer and one reader. Entries under
// 3,000-byte paths, the version taking the rest of the limit: fewer entries than short paths
// would give, each costing the reader as much as a short one.
void digest_cache(const fs::path& dir) {
  const fs::path path = dir / "@mod" / std::string(kCacheFileName);
  LocalCache c;
  auto text_size = [&] { return local_cache_text(c)->size(); };
  // Long paths keep the cache's own memory small at this size; the reader's cost per entry
  // does not depend on it.
  const std::string folders(3000, 'f');
  auto entry = [&](size_t i) { return folders + numbered(i); };
  const CachedFile file{1, 1, std::string(64, 'a')};
  c.files[entry(0)] = file;
  const uint64_t one = text_size();
  c.files[entry(1)] = file;
  const uint64_t each = text_size() - one;
  const size_t n = entries_within(kCacheReadLimit, one, one + each);
  for (size_t i = 2; i < n; ++i) c.files.emplace_hint(c.files.end(), entry(i), file);
  c.version.append(kCacheReadLimit - (one + (n - 1) * each), 'v');

  ASSERT_TRUE(write_local_cache(path, c));
  EXPECT_EQ(size_of(path), kCacheReadLimit);
  c.version += 'v';
  auto refused = write_local_cache(path, c);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_text().find("larger than"), std::string::npos) << refused.error().full_text();
  EXPECT_EQ(size_of(path), kCacheReadLimit);
  c.version.pop_back();

  // Checked entry by entry, so that the cache and what is read back are not held at once.
  c.files.clear();
  LocalCache back = load_local_cache(path.parent_path());
  EXPECT_EQ(back.version, c.version);
  ASSERT_EQ(back.files.size(), n);
  size_t i = 0;
  for (const auto& [key, value] : back.files) {
    ASSERT_EQ(key, entry(i)) << i;
    ASSERT_EQ(value, file) << i;
    ++i;
  }
}

// One review whose notes fill the store's text to its limit. Its parsed values take about as
// much as the text, far below their own limit, which a store of small values would reach first.
void review_store(const fs::path&) {
  testing::FakeEdenHost host;
  const fs::path path = host.eden_reviews_path();
  auto store_text = [](const EdenValue& record) { return EdenValue{{"a.Altis", record}}.dump(2).size(); };
  const uint64_t bare = store_text({{"notes", ""}});
  const EdenValue record = {{"notes", std::string(kEdenReviewsLimit - bare, 'n')}};

  auto stored = store_eden_review(host, "a.Altis", record);
  ASSERT_TRUE(stored) << stored.error().full_text();
  EXPECT_EQ(size_of(path), kEdenReviewsLimit);
  EdenValue back = load_eden_reviews(host);
  EXPECT_EQ(back.size(), 1u);
  EXPECT_TRUE(back.contains("a.Altis") && back["a.Altis"] == record);
  back = nullptr;

  auto refused = store_eden_review(host, "b.Altis", {{"t", 1}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_text().find("too large"), std::string::npos) << refused.error().full_text();
  EXPECT_EQ(size_of(path), kEdenReviewsLimit);
}

// The page keeps the link and hands it back as an argument, read as the command channel reads.
void join_link_record(const fs::path&) {
  JoinLink link;
  const std::string escaped_most(kMaxJoinValueBytes, '\x01');
  link.session = link.server = link.community = escaped_most;
  auto v = json::parse(join_link_json(link));
  ASSERT_TRUE(v);
  JoinLink back;
  ASSERT_TRUE(read_join_link(*v, back));
  EXPECT_EQ(back, link);
}

// The add-on's files are read back to see whether they changed; a module of any size is.
void eden_addon_file(const fs::path& dir) {
  const fs::path path = dir / "orvex_eden_x64.dll";
  std::string module(kReadFileLimit + 1, 'm');
  module.back() = 'M';
  ASSERT_TRUE(write_file_if_changed(path, module));
  const auto long_ago = fs::file_time_type(std::chrono::hours(24 * 365 * 30));
  fs::last_write_time(path, long_ago);
  ASSERT_TRUE(write_file_if_changed(path, module));
  EXPECT_EQ(fs::last_write_time(path), long_ago) << "rewritten";
  EXPECT_EQ(read_file(path, UINT64_MAX).value_or(""), module);
}

void arma_checked(const fs::path& dir) {
  using namespace std::chrono;
  const auto latest = floor<seconds>(Clock::Wall::max());
  write_arma_checked(dir, latest);
  EXPECT_EQ(read_arma_checked(dir, Clock::Wall()), latest);
}

struct StoredFile {
  const char* name;  // the test's own name
  const char* file;
  void (*check)(const fs::path&);
};

const StoredFile kStoredFiles[] = {
    {"Settings", "settings.json with its learned stream counts", settings_file},
    {"SignIn", "tokens.json", sign_in_file},
    {"DigestCache", ".orvex-sync.json and the linked caches", digest_cache},
    {"ReviewStore", "eden-reviews.json", review_store},
    {"JoinLink", "the join-link record", join_link_record},
    {"EdenAddOn", "the Eden add-on's files", eden_addon_file},
    {"ArmaChecked", "logs/arma-checked", arma_checked},
};

void PrintTo(const StoredFile& stored, std::ostream* out) { *out << stored.file; }

// One test per file, so the largest ones run side by side.
class StoredFiles : public ::testing::TestWithParam<StoredFile> {};

TEST_P(StoredFiles, TheLargestEachWriterAllowsReadsBackWhole) {
  ORVEX_SKIP_LARGEST_FILE_UNDER_THREAD_SANITIZER();
  SCOPED_TRACE(GetParam().file);
  testing::ScratchDir dir;
  GetParam().check(dir.path());
}

INSTANTIATE_TEST_SUITE_P(EachFile, StoredFiles, ::testing::ValuesIn(kStoredFiles),
                         [](const auto& file) { return std::string(file.param.name); });

}  // namespace
}  // namespace orvex
