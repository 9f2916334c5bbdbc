#pragma once
// A signed launcher release for trying the update road by hand: an AppImage-shaped file,
// signed with a key from a fixed seed that only this tool holds. A launcher built with
// -DORVEX_RELEASE_KEY=<the printed key> accepts it; no real build ever should.

#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_panel.h"

// Serves the file and returns the `launcher` member for the panel's info record.
nlohmann::json publish_test_release(orvex::testing::FakePanel& panel, const std::string& version);

// The public half of the tool's test key, standard base64.
std::string test_release_key();
