#include "auth/sign_in_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/files.h"
#include "fake_secret_store.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::MemorySecretStore;

class StoredSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvex-signin-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    tokens_ = dir_ / "config" / "tokens.json";
    secrets_ = std::make_shared<MemorySecretStore>();
    store_ = std::make_unique<SignInStore>(secrets_);
    store_->set_file(tokens_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file_text() {
    auto t = read_file(tokens_);
    return t ? *t : std::string("<missing>");
  }
  // Runs `fn` and returns what it wrote to standard error.
  template <class F>
  std::string stderr_of(F&& fn) {
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
  }

  fs::path dir_;
  fs::path tokens_;
  std::shared_ptr<MemorySecretStore> secrets_;
  std::unique_ptr<SignInStore> store_;
};

constexpr std::string_view kLine =
    "no keyring (the secret service is not running); keeping the sign-in in a private file\n";

TEST_F(StoredSignInTest, WorkingSecretStoreKeepsTheTokenOutOfTheFile) {
  std::string err = stderr_of([&] { ASSERT_TRUE(store_->save("https://a.example", "tok-a")); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(store_->load("https://a.example"), "tok-a");
  EXPECT_FALSE(fs::exists(tokens_));
  EXPECT_EQ(secrets_->items().at({"Orvex Launcher", "https://a.example"}), "tok-a");
  store_->remove("https://a.example");
  EXPECT_EQ(store_->load("https://a.example"), std::nullopt);
  EXPECT_TRUE(secrets_->items().empty());
}

TEST_F(StoredSignInTest, WithoutSecretStoreTheFileIsPrivateAndByteExact) {
  secrets_->set_working(false);
  std::string err = stderr_of([&] { ASSERT_TRUE(store_->save("https://b.example", "tok-b")); });
  EXPECT_EQ(err, kLine);
  EXPECT_EQ(file_text(), R"({"https://b.example":"tok-b"})");
  struct stat st{};
  ASSERT_EQ(::stat(tokens_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "config" / "tokens.json.tmp"));
  EXPECT_EQ(store_->load("https://b.example"), "tok-b");

  // Members are ordered by address; quotes and control characters are escaped.
  ASSERT_TRUE(store_->save("https://a.example", "t\"x\n"));
  EXPECT_EQ(file_text(), R"({"https://a.example":"t\"x\n","https://b.example":"tok-b"})");
}

TEST_F(StoredSignInTest, SavingTheSameTokenTwiceWritesTheFileOnce) {
  secrets_->set_working(false);
  std::string err = stderr_of([&] { ASSERT_TRUE(store_->save("https://a.example", "tok")); });
  auto first = fs::last_write_time(tokens_);
  ::chmod(tokens_.c_str(), 0400);  // a rewrite would replace the file and its mode
  err += stderr_of([&] { ASSERT_TRUE(store_->save("https://a.example", "tok")); });
  EXPECT_EQ(err, std::string(kLine) + std::string(kLine));
  struct stat st{};
  ASSERT_EQ(::stat(tokens_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  EXPECT_EQ(fs::last_write_time(tokens_), first);
}

TEST_F(StoredSignInTest, StaleTemporaryFileDoesNotLendItsModeOrLink) {
  secrets_->set_working(false);
  fs::create_directories(tokens_.parent_path());
  auto temp = dir_ / "config" / "tokens.json.tmp";
  {
    FILE* f = fopen(temp.c_str(), "w");
    fputs("stale", f);
    fclose(f);
  }
  ::chmod(temp.c_str(), 0644);
  stderr_of([&] { ASSERT_TRUE(store_->save("https://a.example", "tok")); });
  struct stat st{};
  ASSERT_EQ(::stat(tokens_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(file_text(), R"({"https://a.example":"tok"})");

  // A planted link as the temporary file: the write must not go through it.
  auto victim = dir_ / "victim";
  { FILE* f = fopen(victim.c_str(), "w"); fputs("keep", f); fclose(f); }
  fs::create_symlink(victim, temp);
  stderr_of([&] { ASSERT_TRUE(store_->save("https://b.example", "tok2")); });
  EXPECT_EQ(*read_file(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(tokens_));
  EXPECT_EQ(file_text(), R"({"https://a.example":"tok","https://b.example":"tok2"})");
}

TEST_F(StoredSignInTest, FileIsRemovedWhenItsLastAddressGoes) {
  secrets_->set_working(false);
  stderr_of([&] {
    ASSERT_TRUE(store_->save("https://b.example", "tb"));
    ASSERT_TRUE(store_->save("https://a.example", "ta"));
  });
  store_->remove("https://nowhere.example");  // stored nowhere: nothing changes
  EXPECT_EQ(file_text(), R"({"https://a.example":"ta","https://b.example":"tb"})");
  store_->remove("https://a.example");
  EXPECT_EQ(file_text(), R"({"https://b.example":"tb"})");
  store_->remove("https://b.example");
  EXPECT_FALSE(fs::exists(tokens_));
  EXPECT_EQ(store_->load("https://b.example"), std::nullopt);
}

TEST_F(StoredSignInTest, TokenMovesFromTheFileToTheSecretStoreWhenItWorksAgain) {
  secrets_->set_working(false);
  stderr_of([&] {
    ASSERT_TRUE(store_->save("https://a.example", "old"));
    ASSERT_TRUE(store_->save("https://b.example", "tb"));
  });
  secrets_->set_working(true);
  EXPECT_EQ(store_->load("https://a.example"), "old");  // the store has no item: the file answers
  ASSERT_TRUE(store_->save("https://a.example", "new"));
  EXPECT_EQ(file_text(), R"({"https://b.example":"tb"})");
  EXPECT_EQ(store_->load("https://a.example"), "new");
  ASSERT_TRUE(store_->save("https://b.example", "tb2"));
  EXPECT_FALSE(fs::exists(tokens_));
}

TEST_F(StoredSignInTest, UnreadableFilesCountAsEmpty) {
  fs::create_directories(tokens_.parent_path());
  for (std::string_view text : {"not json", R"({"https://a.example":5})", R"(["x"])",
                                R"({"https://a.example":"t"} x)", ""}) {
    { FILE* f = fopen(tokens_.c_str(), "w"); fwrite(text.data(), 1, text.size(), f); fclose(f); }
    EXPECT_TRUE(store_->load_private().empty()) << text;
    EXPECT_EQ(store_->load("https://a.example"), std::nullopt) << text;
  }
  // White space around the object is fine, and a repeated key keeps its later value.
  { FILE* f = fopen(tokens_.c_str(), "w"); fputs(" \n{\"a\":\"1\",\"a\":\"2\"}\r\n\t", f); fclose(f); }
  EXPECT_EQ(store_->load("a"), "2");
}

// A file that isn't the store's map is moved aside whole before the file is written anew; one
// that is there but can't be read right now fails the save and stays as it is.
TEST_F(StoredSignInTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  secrets_->set_working(false);
  fs::create_directories(tokens_.parent_path());
  // The one copy of tokens.json kept aside.
  auto aside = [&] {
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(tokens_.parent_path()))
      if (e.path().filename().string().starts_with("tokens.json.bad-")) copies.push_back(e.path());
    EXPECT_EQ(copies.size(), 1u);
    return copies.empty() ? fs::path() : copies[0];
  };
  auto put = [&](std::string_view text) {
    FILE* f = fopen(tokens_.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  };
  struct Case {
    const char* name;
    std::string text;
    uint64_t size;  // grown to this size (sparse) when larger than the text
  };
  const Case cases[] = {
      {"not JSON", R"({"https://old.example":"to",)", 0},
      {"a token that isn't text", R"({"https://old.example":5})", 0},
      {"larger than the store reads", R"({"https://old.example":"to"})", kSignInFileLimit + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(tokens_.parent_path()))
      if (e.path().filename().string().starts_with("tokens.json.bad-")) fs::remove(e.path());
    put(c.text);
    if (c.size > c.text.size()) fs::resize_file(tokens_, c.size);
    stderr_of([&] { ASSERT_TRUE(store_->save("https://new.example", "tn")); });
    EXPECT_EQ(file_text(), R"({"https://new.example":"tn"})");
    std::error_code ec;
    const fs::path kept = aside();
    EXPECT_EQ(fs::file_size(kept, ec), std::max<uint64_t>(c.size, c.text.size()));
    EXPECT_TRUE(read_file(kept, UINT64_MAX).value_or("").starts_with(c.text));
    EXPECT_FALSE(fs::exists(dir_ / "config" / "tokens.json.tmp"));
  }

  // No descriptor is left to open the file with.
  put(R"({"https://old.example":"to"})");
  ::testing::internal::CaptureStderr();
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit none_left = old_limit;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
  auto r = store_->save("https://new.example", "tn");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old_limit), 0);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().full_text().starts_with("reading the sign-in file: Too many open files")) << r.error().full_text();
  EXPECT_EQ(file_text(), R"({"https://old.example":"to"})");
}

TEST_F(StoredSignInTest, WithoutFilePathOnlyTheSecretStoreIsUsed) {
  SignInStore bare(secrets_);
  EXPECT_FALSE(bare.save("https://a.example", "t").has_value());
  EXPECT_EQ(bare.save("https://a.example", "t").error().text(), "nowhere to keep the sign-in");
  EXPECT_EQ(bare.load("https://a.example"), "t");  // the secret store took it all the same
  bare.remove("https://a.example");
  EXPECT_EQ(bare.load("https://a.example"), std::nullopt);

  secrets_->set_working(false);
  std::string err = stderr_of([&] {
    auto r = bare.save("https://a.example", "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "nowhere to keep the sign-in");
  });
  EXPECT_EQ(err, kLine);
}

TEST_F(StoredSignInTest, OnlyTheFirstFilePathCounts) {
  store_->set_file(dir_ / "other.json");
  EXPECT_EQ(store_->file(), tokens_);
}

TEST_F(StoredSignInTest, FailedWritesReturnTheSystemError) {
  secrets_->set_working(false);
  // The folder cannot be made: a file stands where it should be.
  SignInStore blocked(secrets_);
  { FILE* f = fopen((dir_ / "plain").c_str(), "w"); fclose(f); }
  blocked.set_file(dir_ / "plain" / "tokens.json");
  stderr_of([&] {
    auto r = blocked.save("https://a.example", "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().size(), 1u) << r.error().full_text();
  });

  // The rename fails: a folder stands where the file should be.
  SignInStore renamed(secrets_);
  fs::create_directories(dir_ / "r" / "tokens.json" / "inside");
  renamed.set_file(dir_ / "r" / "tokens.json");
  stderr_of([&] {
    auto r = renamed.save("https://a.example", "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "saving the sign-in");
    EXPECT_TRUE(r.error().full_text().starts_with("saving the sign-in: ")) << r.error().full_text();
  });
}

TEST(ProcessSignInStore, FreeFunctionsUseTheInstalledStore) {
  auto secrets = std::make_shared<MemorySecretStore>();
  install_sign_in_store(std::make_shared<SignInStore>(secrets));
  EXPECT_FALSE(save_sign_in("https://p.example", "tp"));  // no file yet, the secret store has it
  EXPECT_EQ(load_sign_in("https://p.example"), "tp");
  delete_sign_in("https://p.example");
  EXPECT_EQ(load_sign_in("https://p.example"), std::nullopt);
  EXPECT_TRUE(load_private_sign_ins().empty());
}

}  // namespace
}  // namespace orvex
