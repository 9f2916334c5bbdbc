// The community commands against the fake panel: the address, the browser sign-in (the test
// plays the browser), sign-out and the profile.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <thread>

#include "api/community.h"
#include "api/sign_in.h"
#include "api/community_context.h"
#include "auth/memory_sign_in.h"
#include "base/files.h"
#include "settings/settings_file.h"
#include "support/bounded.h"
#include "support/fake_panel.h"
#include "support/loopback.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakePanel;
using testing::MemorySecretStore;

class CommunityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvex-community-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    secrets_ = std::make_shared<MemorySecretStore>();
    testing::install_memory_sign_in(dir_, secrets_);
    Settings s;
    s.base_url = panel_.base();
    s.community = "Test Community";
    store_ = std::make_unique<SettingsStore>(dir_ / "settings.json", s);
    community_ = std::make_unique<CommunityContext>(*store_);
    community_->delete_sign_in = [](std::string_view a) { delete_sign_in(a); };
    panel_.set_player({{"id", 42}, {"name", "Ada"}, {"avatar", "https://img/a.png"}});
  }
  void TearDown() override {
    testing::forget_memory_sign_in();
    fs::remove_all(dir_);
  }

  Settings file_settings() { return load_settings(dir_ / "settings.json"); }
  // Arranges the settings in memory, as if read at start: a file not there before stays away.
  void arrange(const std::function<void(Settings&)>& edit) {
    bool existed = fs::exists(store_->path());
    ASSERT_TRUE(store_->change(edit));
    if (!existed) fs::remove(store_->path());
  }
  void sign_in_directly(std::string token) { ASSERT_TRUE(save_sign_in(panel_.base(), token)); }

  FakePanel panel_;
  fs::path dir_;
  std::shared_ptr<MemorySecretStore> secrets_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<CommunityContext> community_;
};

// ---- address ----

TEST_F(CommunityTest, CheckUrlDescribesTheCommunityAndStoresNothing) {
  panel_.set_info({{"name", "Sorvik"}, {"enabled", false}, {"api_version", 3}});
  auto r = check_url_blocking("  " + panel_.base() + "//");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->base_url, panel_.base());
  EXPECT_EQ(*json::to_json(*r), R"({"base_url":")" + panel_.base() +
                                    R"(","info":{"name":"Sorvik","enabled":false,"api_version":3,)"
                                    R"("orvex_version":"","launcher":null,"sso_label":null}})");
  EXPECT_FALSE(fs::exists(dir_ / "settings.json"));
  EXPECT_EQ(panel_.requests_to("/info").at(0).header("Authorization"), std::nullopt);
}

TEST_F(CommunityTest, CheckUrlFailures) {
  struct Case {
    std::function<void()> arrange;
    std::string typed;
    CommandErrorKind kind;
    std::string message;
  };
  std::string down = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  const std::vector<Case> cases = {
      {[] {}, " / ", CommandErrorKind::error, "enter your community's Orvex address"},
      {[] {}, "http://panel.example", CommandErrorKind::error, "the address must start with https://"},
      {[&] { panel_.set_json("GET", "/info", {{"error", "x"}}, 404); }, panel_.base(), CommandErrorKind::error,
       "the community info isn't available (the launcher may be turned off on this server)"},
      {[&] { panel_.set_json("GET", "/info", {{"error", "x"}}, 401); }, panel_.base(),
       CommandErrorKind::unauthorized, std::string(kUnauthorizedText)},
      {[&] { panel_.set_json("GET", "/info", {{"enabled", true}, {"api_version", 1}}); }, panel_.base(),
       CommandErrorKind::error, "error decoding response body: missing field `name`"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto r = check_url_blocking(c.typed);
    ASSERT_FALSE(r) << c.typed;
    EXPECT_EQ(r.error().kind, c.kind) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  auto unreachable = check_url_blocking(down);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message.starts_with("couldn't reach " + down + ": "))
      << unreachable.error().message;
}

TEST_F(CommunityTest, SaveUrlDropsThePlayerOnlyWhenTheAddressChanges) {
  Player ada{42, "Ada", std::nullopt};
  arrange([&](Settings& s) { s.player = ada; });
  panel_.set_info({{"name", "Renamed"}, {"enabled", true}, {"api_version", 1}});

  ASSERT_TRUE(save_url_blocking(*community_, panel_.base() + "/"));  // the same address
  EXPECT_EQ(file_settings().player, ada);
  EXPECT_EQ(file_settings().community, "Renamed");

  std::string upper = "HTTP://127.0.0.1:" + std::to_string(panel_.port());
  ASSERT_TRUE(save_url_blocking(*community_, upper));  // another text: another address
  Settings saved = file_settings();
  EXPECT_EQ(saved.base_url, upper);
  EXPECT_EQ(saved.player, std::nullopt);

  // Unreachable: nothing changes.
  arrange([&](Settings& s) { s.player = ada; });
  std::string down = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  auto r = save_url_blocking(*community_, down);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("couldn't reach " + down));
  EXPECT_EQ(store_->snapshot().base_url, upper);
  EXPECT_EQ(store_->snapshot().player, ada);
}

// ---- stored token and the chosen community ----

TEST_F(CommunityTest, TokenCacheIsKeyedByAddress) {
  ASSERT_TRUE(save_sign_in("https://a.example", "ta"));
  ASSERT_TRUE(save_sign_in("https://b.example", "tb"));
  EXPECT_EQ(sign_in_token(*community_, "https://a.example"), "ta");
  secrets_->store("Orvex Launcher", "https://a.example", "ta2");
  EXPECT_EQ(sign_in_token(*community_, "https://a.example"), "ta");  // cached
  EXPECT_EQ(sign_in_token(*community_, "https://b.example"), "tb");
  EXPECT_EQ(sign_in_token(*community_, "https://a.example"), "ta2");  // read again after B
  EXPECT_EQ(sign_in_token(*community_, "https://none.example"), std::nullopt);
  EXPECT_EQ(community_->token_cache.copy()->address, "https://a.example");
}

TEST_F(CommunityTest, ApiForCommunityNeedsACommunityAndASignIn) {
  auto none = api_for_community(*community_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (CommandError{CommandErrorKind::unauthorized, "sign in first"}));
  sign_in_directly("tok");
  auto api = api_for_community(*community_);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->token, "tok");
  EXPECT_EQ(api->http, *shared_http_client(*community_));  // one shared client

  arrange([](Settings& s) { s.base_url.reset(); });
  auto unchosen = api_for_community(*community_);
  ASSERT_FALSE(unchosen);
  EXPECT_EQ(unchosen.error(), (CommandError{CommandErrorKind::setup, "choose your community first"}));
}

TEST_F(CommunityTest, AHandEditedAddressMustPassAsTypedBeforeTheTokenIsSent) {
  struct Case {
    std::string stored;
    std::string error;  // empty: usable
  } cases[] = {
      {"https://panel.example/", ""},
      {"http://127.0.0.1:1", ""},
      {"http://panel.example", "the address must start with https://"},
      {"panel.example", "the address must start with https://"},
      {std::string("http://127.0.0.1\0@panel.example", 32), "that isn't a valid web address: invalid character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    arrange([&](Settings& s) { s.base_url = c.stored; });
    community_->token_cache.set(TokenCacheEntry{c.stored, "tok"});
    auto api = api_for_community(*community_);
    if (c.error.empty()) {
      ASSERT_TRUE(api) << api.error().message;
      continue;
    }
    ASSERT_FALSE(api);
    EXPECT_EQ(api.error(), (CommandError{CommandErrorKind::error, c.error}));
    // The browser sign-in would send its code there: it does not start.
    auto signing_in = sign_in(*community_, SignInOptions{});
    ASSERT_FALSE(signing_in);
    EXPECT_EQ(signing_in.error(), (CommandError{CommandErrorKind::error, c.error}));
  }
}

// ---- browser sign-in ----

// Plays the browser: follows the sign-in link to the panel and its redirect back to the
// launcher's callback port, with changes the test asks for.
struct Browser {
  FakePanel& panel;
  bool favicon_first = false;
  std::string replace_state;  // non-empty: the callback carries this state instead
  bool hold = false;          // keeps the links until come_back instead of following them
  std::vector<std::string> links;
  std::vector<std::string> answers;
  std::mutex m;
  std::vector<std::thread> threads;

  ~Browser() { join(); }
  // Waits until the browser has read every answer.
  void join() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  SignInOptions options() {
    SignInOptions o;
    o.limits.deadline = 60s;  // a browser that went wrong fails the test sooner
    o.open_link = [this](std::string_view link) -> Status {
      std::lock_guard lock(m);
      links.emplace_back(link);
      if (!hold) threads.emplace_back([this, l = std::string(link)] { follow(l); });
      return {};
    };
    return o;
  }
  // Follows the held links.
  void come_back() {
    std::vector<std::string> held;
    {
      std::lock_guard lock(m);
      held = links;
    }
    for (const auto& link : held) follow(link);
  }

  void follow(const std::string& link) {
    // The sign-in page answers with a redirect; its Location leads back to the launcher.
    std::string target = link.substr(panel.base().size());
    std::string page = testing::raw_exchange(
        static_cast<uint16_t>(panel.port()),
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    size_t at = page.find("\r\nLocation: ");
    if (at == std::string::npos) {
      record("<no redirect> " + page);
      return;
    }
    at += std::string("\r\nLocation: ").size();
    std::string location = page.substr(at, page.find("\r\n", at) - at);
    // http://127.0.0.1:{port}/callback?...
    std::string rest = location.substr(std::string("http://127.0.0.1:").size());
    uint16_t port = static_cast<uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
    target = rest.substr(rest.find('/'));
    if (!replace_state.empty()) target = target.substr(0, target.find("&state=")) + "&state=" + replace_state;
    if (favicon_first) record(testing::raw_exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"));
    record(testing::raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  void record(std::string answer) {
    std::lock_guard lock(m);
    answers.push_back(std::move(answer));
  }
};

void wait_for_pending(CommunityContext& state, const std::shared_ptr<SignInRecord>& not_this = nullptr) {
  for (int i = 0; i < 3000; ++i) {
    auto current = state.pending_sign_in.current();
    if (current && current != not_this) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "no sign-in became pending";
}

TEST_F(CommunityTest, BrowserSignInStoresTokenAndPlayer) {
  Browser browser{panel_};
  browser.favicon_first = true;
  // A list held from before: the sign-in must drop it.
  ASSERT_TRUE(community_->server_list.get(*api_client_for_address(panel_.base(), panel_.token()), 10s));
  auto r = sign_in(*community_, browser.options());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Player{42, "Ada", "https://img/a.png"}));

  browser.join();
  ASSERT_EQ(browser.answers.size(), 2u);
  EXPECT_EQ(browser.answers[0], callback_not_found_answer());
  EXPECT_EQ(browser.answers[1], callback_answer(true));
  ASSERT_EQ(browser.links.size(), 1u);
  EXPECT_TRUE(browser.links[0].starts_with(panel_.api() + "/auth/sso?redirect_uri=http%3A%2F%2F127.0.0.1%3A"));

  EXPECT_EQ(load_sign_in(panel_.base()), "signed-in-token-1");
  EXPECT_EQ(community_->token_cache.copy()->token, "signed-in-token-1");
  EXPECT_FALSE(community_->server_list.holds_list());
  EXPECT_EQ(file_settings().player, *r);
  EXPECT_EQ(community_->pending_sign_in.current(), nullptr);

  auto exchange = panel_.requests_to("/auth/token");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].header("Authorization"), std::nullopt);
  EXPECT_TRUE(exchange[0].body.starts_with(R"({"code":")")) << exchange[0].body;
  EXPECT_NE(exchange[0].body.find(R"(","code_verifier":")"), std::string::npos);
}

TEST_F(CommunityTest, CallbackWithAnotherStateFails) {
  Browser browser{panel_};
  browser.replace_state = "forged";
  auto r = sign_in(*community_, browser.options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CommandError{CommandErrorKind::error, std::string(kSignInMismatchText)}));
  browser.join();
  EXPECT_EQ(browser.answers.at(0), callback_answer(false));
  EXPECT_EQ(load_sign_in(panel_.base()), std::nullopt);
  EXPECT_TRUE(panel_.requests_to("/auth/token").empty());
}

// A browser that comes back with a state of its own ends a sign-in that doesn't hear its cancel.
Browser late_browser(FakePanel& panel) {
  return Browser{.panel = panel, .replace_state = "late", .hold = true};
}

TEST_F(CommunityTest, CancelEndsTheWaitingSignIn) {
  Browser late = late_browser(panel_);
  SignInOptions options;
  options.open_link = late.options().open_link;
  testing::ReleasableCall<CommandResult<Player>> waiting([&] { return sign_in(*community_, options); },
                                                         [&] { late.come_back(); });
  wait_for_pending(*community_);
  cancel_sign_in(*community_);
  // The wait for the browser looks at the cancel every tenth of a second.
  auto r = waiting.within(testing::promptly());
  ASSERT_TRUE(r) << "the sign-in went on after the cancel";
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error(), (CommandError{CommandErrorKind::cancelled, "cancelled"}));
  EXPECT_EQ(community_->pending_sign_in.current(), nullptr);
  cancel_sign_in(*community_);  // nothing pending: nothing happens
}

TEST_F(CommunityTest, SecondSignInCancelsTheFirst) {
  Browser late = late_browser(panel_);
  SignInOptions first_options;
  first_options.open_link = late.options().open_link;
  testing::ReleasableCall<CommandResult<Player>> first([&] { return sign_in(*community_, first_options); },
                                                       [&] { late.come_back(); });
  wait_for_pending(*community_);
  auto first_record = community_->pending_sign_in.current();
  Browser browser{panel_};
  std::shared_ptr<SignInRecord> second_record;
  auto options = browser.options();
  auto open = options.open_link;
  options.open_link = [&](std::string_view link) {
    second_record = community_->pending_sign_in.current();
    // The first attempt has given up before the browser comes back; one still waiting is let
    // go at once, so the test fails without waiting on it again.
    if (first.waits_for(testing::promptly())) {
      ADD_FAILURE() << "the first sign-in went on after the second began";
      late.come_back();
    }
    return open(link);
  };
  auto second = sign_in(*community_, options);
  auto r1 = first.within(testing::promptly());
  ASSERT_TRUE(r1) << "the first sign-in went on after the second began";
  ASSERT_FALSE(*r1);
  EXPECT_EQ(r1->error().kind, CommandErrorKind::cancelled);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(second_record, first_record);
  EXPECT_EQ(community_->pending_sign_in.current(), nullptr);
}

TEST_F(CommunityTest, DeadlineEndsTheSignIn) {
  SignInOptions options;
  options.limits.deadline = 300ms;
  testing::ReleasableCall<CommandResult<Player>> waiting([&] { return sign_in(*community_, options); },
                                                         [&] { cancel_sign_in(*community_); });
  auto r = waiting.within(options.limits.deadline + testing::promptly());
  ASSERT_TRUE(r) << "the sign-in went on past its deadline";
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error(), (CommandError{CommandErrorKind::error, std::string(kSignInTimedOutText)}));
}

TEST_F(CommunityTest, RefusedExchangeLeavesTheStoredSignIn) {
  sign_in_directly("old-token");
  testing::RouteScript refuse;
  refuse.status = 401;
  refuse.body = R"({"error":"code refused"})";
  panel_.script("POST", "/auth/token", refuse);
  Browser browser{panel_};
  auto r = sign_in(*community_, browser.options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CommandError{CommandErrorKind::error, "sign-in was rejected: code refused"}));
  EXPECT_EQ(load_sign_in(panel_.base()), "old-token");
  EXPECT_FALSE(fs::exists(dir_ / "settings.json"));
}

TEST_F(CommunityTest, SettingsWriteFailureAfterTheTokenWasStored) {
  // settings.json cannot be written: a plain file stands where its folder should be.
  { FILE* f = fopen((dir_ / "blocked").c_str(), "w"); fclose(f); }
  SettingsStore blocked_store(dir_ / "blocked" / "settings.json", store_->snapshot());
  auto blocked = std::make_shared<CommunityContext>(blocked_store);
  Browser browser{panel_};
  auto r = sign_in(*blocked, browser.options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CommandErrorKind::error);
  EXPECT_EQ(load_sign_in(panel_.base()), "signed-in-token-1");
  EXPECT_EQ(blocked->token_cache.copy()->token, "signed-in-token-1");
  EXPECT_EQ(blocked_store.snapshot().player->name, "Ada");  // kept in memory

  auto me = me_blocking(*blocked);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind, CommandErrorKind::error);
}

TEST_F(CommunityTest, SignInWithoutCommunity) {
  arrange([](Settings& s) { s.base_url.reset(); });
  auto r = sign_in(*community_, SignInOptions{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CommandError{CommandErrorKind::setup, "choose your community first"}));
  EXPECT_EQ(community_->pending_sign_in.current(), nullptr);
}

TEST_F(CommunityTest, PrintedLinkReplacesTheBrowser) {
  ::setenv("ORVEX_LAUNCHER_PRINT_SIGN_IN", "", 1);
  bool opened = false;
  SignInOptions options;
  options.limits.deadline = 200ms;
  options.open_link = [&](std::string_view) -> Status {
    opened = true;
    return {};
  };
  ::testing::internal::CaptureStderr();
  auto r = sign_in(*community_, options);
  std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("ORVEX_LAUNCHER_PRINT_SIGN_IN");
  EXPECT_FALSE(r);
  EXPECT_FALSE(opened);
  std::string prefix = "sign-in link: " + panel_.api() + "/auth/sso?redirect_uri=http%3A%2F%2F127.0.0.1%3A";
  ASSERT_TRUE(err.starts_with(prefix)) << err;
  std::string rest = err.substr(prefix.size());
  size_t digits = rest.find_first_not_of("0123456789");
  rest = rest.substr(digits);
  ASSERT_TRUE(rest.starts_with("%2Fcallback&code_challenge=")) << rest;
  rest = rest.substr(std::string("%2Fcallback&code_challenge=").size());
  EXPECT_EQ(rest.find("&code_challenge_method=S256&state="), 43u);
  EXPECT_EQ(rest.size(), 43 + std::string("&code_challenge_method=S256&state=").size() + 22 + 1);
  EXPECT_TRUE(rest.ends_with("\n"));
}

// ---- sign-out and profile ----

TEST_F(CommunityTest, SignOutTellsTheCommunityAndForgets) {
  sign_in_directly(panel_.token());
  arrange([](Settings& s) { s.player = Player{1, "x", std::nullopt}; });
  sign_out_blocking(*community_);
  auto sent = panel_.requests_to("/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + panel_.token());
  EXPECT_EQ(load_sign_in(panel_.base()), std::nullopt);
  EXPECT_EQ(community_->token_cache.copy(), std::nullopt);
  EXPECT_EQ(file_settings().player, std::nullopt);
  EXPECT_EQ(file_settings().base_url, panel_.base());
}

TEST_F(CommunityTest, SignOutForgetsEvenWhenTheCommunityIsUnreachable) {
  std::string down = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  arrange([&](Settings& s) {
    s.base_url = down;
    s.player = Player{1, "x", std::nullopt};
  });
  ASSERT_TRUE(save_sign_in(down, "tok"));
  EXPECT_EQ(sign_in_token(*community_, down), "tok");
  sign_out_blocking(*community_);
  EXPECT_EQ(load_sign_in(down), std::nullopt);
  EXPECT_EQ(community_->token_cache.copy(), std::nullopt);
  EXPECT_EQ(store_->snapshot().player, std::nullopt);
  EXPECT_EQ(file_settings().player, std::nullopt);

  // Not signed in at all: nothing is sent, the forgetting runs all the same.
  panel_.clear_requests();
  arrange([&](Settings& s) { s.base_url = panel_.base(); });
  sign_out_blocking(*community_);
  EXPECT_TRUE(panel_.requests().empty());
}

TEST_F(CommunityTest, MeRefreshesTheStoredPlayer) {
  sign_in_directly(panel_.token());
  auto r = me_blocking(*community_);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->name, "Ada");
  panel_.set_player({{"id", 42}, {"name", "Ada L."}});
  r = me_blocking(*community_);
  ASSERT_TRUE(r);
  EXPECT_EQ(file_settings().player, (Player{42, "Ada L.", std::nullopt}));

  panel_.set_json("GET", "/me", {{"error", "gone"}}, 404);
  auto missing = me_blocking(*community_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "your profile isn't available (the launcher may be turned off on this server)");
  EXPECT_EQ(file_settings().player, (Player{42, "Ada L.", std::nullopt}));
}

TEST_F(CommunityTest, MeAnswered401ForgetsTheSignIn) {
  sign_in_directly(panel_.token());
  arrange([](Settings& s) { s.player = Player{42, "Ada", std::nullopt}; });
  ASSERT_TRUE(sign_in_token(*community_, panel_.base()));
  panel_.revoke_token(panel_.token());
  auto r = me_blocking(*community_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CommandError{CommandErrorKind::unauthorized, std::string(kUnauthorizedText)}));
  EXPECT_EQ(load_sign_in(panel_.base()), std::nullopt);
  EXPECT_EQ(community_->token_cache.copy(), std::nullopt);
  EXPECT_EQ(file_settings().player, std::nullopt);

  panel_.clear_requests();
  auto again = me_blocking(*community_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (CommandError{CommandErrorKind::unauthorized, "sign in first"}));
  EXPECT_TRUE(panel_.requests().empty());
}

}  // namespace
}  // namespace orvex
