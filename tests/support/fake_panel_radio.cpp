// The fake panel's radio routes: the player's radio record, link reports, clip uploads and the
// consent switch.

#include <charconv>

#include "support/fake_panel.h"

namespace orvex::testing {

void FakePanel::set_radio(nlohmann::json status) {
  std::lock_guard lock(mutex_);
  radio_ = std::move(status);
}

std::vector<nlohmann::json> FakePanel::radio_reports() const {
  std::lock_guard lock(mutex_);
  return radio_reports_;
}

std::vector<std::pair<int64_t, std::string>> FakePanel::radio_clips() const {
  std::lock_guard lock(mutex_);
  return radio_clips_;
}

std::optional<FakePanel::Reply> FakePanel::radio_route(const std::string& method, const std::string& sub,
                                                       const std::string& body) {
  if (method == "GET" && sub == "/radio") {
    if (!radio_) return Reply{404, R"({"error":"not found"})", "application/json", {}};
    return Reply{200, radio_->dump(), "application/json", {}};
  }
  if (method == "POST" && sub == "/radio/report") {
    radio_reports_.push_back(nlohmann::json::parse(body, nullptr, false));
    return Reply{204, "", "application/json", {}};
  }
  constexpr std::string_view clips = "/radio/clips/";
  if (method == "POST" && sub.starts_with(clips)) {
    std::string_view id_text = std::string_view(sub).substr(clips.size());
    int64_t id = 0;
    auto [ptr, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    if (ec != std::errc() || ptr != id_text.data() + id_text.size())
      return Reply{400, R"({"error":"bad call id"})", "application/json", {}};
    radio_clips_.emplace_back(id, body);
    return Reply{201, R"({"ok":true})", "application/json", {}};
  }
  if (method == "PUT" && sub == "/radio/consent") {
    auto v = nlohmann::json::parse(body, nullptr, false);
    if (!v.is_object() || !v.contains("enabled") || !v["enabled"].is_boolean())
      return Reply{422, R"({"error":"enabled must be a boolean"})", "application/json", {}};
    if (radio_) (*radio_)["consent"] = v["enabled"];
    return Reply{204, "", "application/json", {}};
  }
  return std::nullopt;
}

}  // namespace orvex::testing
