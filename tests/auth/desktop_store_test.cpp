// The libsecret store on a desktop without a reachable session bus: every operation fails
// quickly, and the stored sign-in falls back to its private file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "auth/secret_store.h"
#include "auth/sign_in_store.h"
#include "base/files.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

TEST(DesktopSecretStore, UnreachableBusFallsBackToTheFile) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvex-test-bus", 1);
  auto secrets = desktop_secret_store();
  EXPECT_FALSE(secrets->find(kSecretService, "https://a.example"));
  EXPECT_FALSE(secrets->remove(kSecretService, "https://a.example"));

  char tmpl[] = "/tmp/orvex-keyring-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  SignInStore store(secrets);
  store.set_file(dir / "tokens.json");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store.save("https://a.example", "tok"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("no keyring (")) << err;
  EXPECT_TRUE(err.ends_with("); keeping the sign-in in a private file\n")) << err;
  EXPECT_EQ(*read_file(dir / "tokens.json"), R"({"https://a.example":"tok"})");
  EXPECT_EQ(store.load("https://a.example"), "tok");
  store.remove("https://a.example");
  EXPECT_FALSE(fs::exists(dir / "tokens.json"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvex
