#pragma once
// A signed-in player of the fake panel, with settings in a temporary folder and a page double.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/community_context.h"
#include "app/temp_dir.h"
#include "auth/memory_sign_in.h"
#include "base/ui_host.h"
#include "support/recording_ui.h"
#include "settings/settings_store.h"
#include "support/fake_panel.h"
#include "teamspeak/radio_transcripts.h"

namespace orvex::testing {

class RadioFixture : public ::testing::Test {
 protected:
  RadioFixture() {
    // Nothing stored: a player without a cached token is signed out.
    install_memory_sign_in(dir_.path());
    Settings s;
    s.base_url = panel_.base();
    s.community = "Test Community";
    store_ = std::make_unique<SettingsStore>(dir_ / "settings.json", s);
    community_ = std::make_unique<CommunityContext>(*store_);
    community_->delete_sign_in = [this](std::string_view address) { deleted_.emplace_back(address); };
    community_->token_cache.set(TokenCacheEntry{panel_.base(), panel_.token()});
    radio_ = std::make_unique<radio::RadioContext>(*store_, &ui_);
  }

  ApiClient api() const {
    auto http = net::HttpClient::create(api_client_options());
    EXPECT_TRUE(http);
    return new_api_client(*http, panel_.base(), panel_.token());
  }

  TempDir dir_;
  FakePanel panel_;
  RecordingUi ui_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<CommunityContext> community_;
  std::unique_ptr<radio::RadioContext> radio_;
  std::vector<std::string> deleted_;
};

}  // namespace orvex::testing
