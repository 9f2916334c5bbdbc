// The sample panel's published release passes every check of the update download, so a
// build with the tool's key can try the whole update road by hand.

#include <gtest/gtest.h>

#include "release.h"
#include "selfupdate/download.h"
#include "selfupdate/install_kind.h"
#include "temp_dir.h"

namespace orvex::selfupdate {
namespace {

TEST(SampleRelease, PassesTheDownloadChecksUnderTheToolsKey) {
  testing::FakePanel panel;
  testing::TempDir dir;
  auto launcher = publish_test_release(panel, "1.5.0");
  LauncherFile file;
  ASSERT_TRUE(json::read(*json::parse(launcher["files"][0].dump()), file));
  auto api = new_api_client(*net::HttpClient::create(), panel.base(), std::nullopt);
  auto v = download_update(api, {file, kAppImageName, kElfMagic, dir / "x.update", test_release_key()});
  ASSERT_TRUE(v) << v.error().full_text();
  EXPECT_EQ(v->text(), "1.5.0");
}

}  // namespace
}  // namespace orvex::selfupdate
