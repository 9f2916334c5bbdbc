// The fake panel's mod files: what each fault does to the reply and what it records.
#include <thread>

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "support/fake_panel_files.h"

namespace orvex {
namespace {

using testing::FakeModFiles;
using testing::FakePanel;

struct Got {
  int status = 0;
  std::string body;
  std::string error;
};

Got get(const ApiClient& api, const std::string& path, uint64_t from = 0) {
  Got g;
  auto reply = get_mod_file(api, 9, path, from);
  if (!reply) {
    g.error = reply.error().full_text();
    return g;
  }
  g.status = reply->status();
  auto body = reply->read_all();
  if (body) g.body = *body;
  else g.error = body.error().full_text();
  return g;
}

class FakeFiles : public ::testing::Test {
 protected:
  FakePanel panel;
  FakeModFiles files{panel};
  ApiClient api = new_api_client(*net::HttpClient::create(api_client_options()), panel.base(), panel.token());
};

TEST_F(FakeFiles, FaultsPerFile) {
  files.set_file(9, "plain", "0123456789");
  files.set_file(9, "no range", "0123456789", {.ignore_range = true});
  files.set_file(9, "gone", "0123456789", {.always_416 = true});
  files.set_file(9, "bad byte", "0123456789", {.corrupt_at = 2});
  files.set_file(9, "long", "0123456789", {.trailing = "++"});
  files.set_file(9, "twice", "0123456789", {.unauthorized_after = 2});
  files.set_file(9, "flaky", "0123456789", {.fail_status = 500, .fail_times = 1});

  EXPECT_EQ(get(api, "plain", 4).body, "456789");
  EXPECT_EQ(get(api, "plain", 10).status, 416);
  auto whole = get(api, "no range", 4);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(get(api, "gone").status, 416);
  EXPECT_EQ(get(api, "bad byte").body, std::string("01") + static_cast<char>('2' ^ 0x5a) + "3456789");
  EXPECT_EQ(get(api, "long", 8).body, "89++");
  EXPECT_EQ(get(api, "twice").status, 200);
  EXPECT_EQ(get(api, "twice").status, 200);
  EXPECT_EQ(get(api, "twice").status, 401);
  EXPECT_EQ(get(api, "flaky").status, 500);
  EXPECT_EQ(get(api, "flaky").status, 200);

  auto reqs = files.requests();
  ASSERT_EQ(reqs.size(), 11u);
  EXPECT_EQ(reqs[0].range_start, 4u);
  EXPECT_EQ(reqs[0].status, 206);
  EXPECT_EQ(reqs[0].bytes_sent, 6u);
  EXPECT_EQ(reqs[1].bytes_sent, 0u);
  EXPECT_EQ(files.bytes_sent(9, "plain"), 6u);
  EXPECT_EQ(files.bytes_sent(9, "twice"), 20u);
}

TEST_F(FakeFiles, CutOffStalledAndThrottledBodies) {
  std::string bytes(200'000, 'z');
  files.set_file(9, "cut", bytes, {.close_after = 1000});
  auto cut = get(api, "cut");
  EXPECT_FALSE(cut.error.empty());
  EXPECT_EQ(files.bytes_sent(9, "cut"), 1000u);

  files.set_file(9, "slow", bytes, {.throttle = 2'000'000});
  files.set_file(9, "slow too", bytes, {.throttle = 2'000'000});
  files.set_total_throttle(3'000'000);
  Got a, b;
  std::thread t([&] { a = get(api, "slow"); });
  b = get(api, "slow too");
  t.join();
  EXPECT_EQ(a.body, bytes);
  EXPECT_EQ(b.body, bytes);

  files.set_total_throttle(0);
  files.set_file(9, "stall", bytes, {.stall_after = 5000});
  Got s;
  std::thread st([&] { s = get(api, "stall"); });
  EXPECT_TRUE(files.wait_stalled(1));
  EXPECT_EQ(files.bytes_sent(9, "stall"), 5000u);
  files.release_stalls();
  st.join();
  EXPECT_EQ(s.body, bytes);
}

}  // namespace
}  // namespace orvex
