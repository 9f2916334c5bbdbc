#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <fstream>
#include "settings/settings_file.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvex-store-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SettingsStoreTest, AChangeIsSavedAndASnapshotKeepsTheOldValues) {
  SettingsStore store(dir_ / "settings.json", Settings{});
  Settings before = store.snapshot();
  auto changed = store.change([](Settings& s) { s.arma_profile = "Ann"; });
  ASSERT_TRUE(changed) << changed.error().full_text();
  EXPECT_EQ(changed->arma_profile, "Ann");
  EXPECT_FALSE(before.arma_profile);
  EXPECT_EQ(store.snapshot().arma_profile, "Ann");
  EXPECT_EQ(load_settings(store.path()).arma_profile, "Ann");
}

TEST_F(SettingsStoreTest, AFailedSaveKeepsTheChangeForTheNextSave) {
  write_text(dir_ / "blocked", "x");
  SettingsStore store(dir_ / "blocked" / "settings.json", Settings{});
  auto failed = store.change([](Settings& s) { s.arma_profile = "Ann"; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "Not a directory (os error 20)");
  EXPECT_EQ(store.snapshot().arma_profile, "Ann");

  fs::remove(dir_ / "blocked");
  ASSERT_TRUE(store.change([](Settings& s) { s.open_teamspeak = false; }));
  Settings saved = load_settings(store.path());
  EXPECT_EQ(saved.arma_profile, "Ann");
  EXPECT_FALSE(saved.open_teamspeak);
}

TEST_F(SettingsStoreTest, ChangesFromManyThreadsAreAllKeptInTheFile) {
  SettingsStore store(dir_ / "settings.json", Settings{});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&store, i] {
      for (int n = 0; n < 5; ++n)
        (void)store.change([&](Settings& s) {
          s.linked_mod_dirs.emplace_back("/t" + std::to_string(i) + "/" + std::to_string(n));
        });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store.snapshot().linked_mod_dirs.size(), 20u);
  EXPECT_EQ(load_settings(store.path()), store.snapshot());
}

}  // namespace
}  // namespace orvex
