#include "support/fake_panel_missions.h"

#include "support/sample_community.h"

namespace orvex::testing {
namespace {

std::string key(const std::string& file_name) { return "missions/" + file_name; }

}  // namespace

void FakePanel::set_generated_mission(int64_t session_id, std::string file_name, GeneratedFile file) {
  std::lock_guard lock(mutex_);
  generated_missions_[{session_id, std::move(file_name)}] = std::make_shared<const GeneratedFile>(std::move(file));
}

GeneratedFile generated_mission(const std::string& file_name, uint64_t size) {
  return GeneratedFile{size, [k = key(file_name)](uint64_t offset, char* out, size_t n) {
                         generated_bytes(k, offset, out, n);
                       }};
}

std::string generated_mission_bytes(const std::string& file_name, uint64_t size) {
  std::string bytes(size, '\0');
  generated_bytes(key(file_name), 0, bytes.data(), bytes.size());
  return bytes;
}

std::string generated_mission_sha256(const std::string& file_name, uint64_t size) {
  return generated_sha256(key(file_name), size);
}

nlohmann::json mission_record(const std::string& file_name, uint64_t size) {
  return {{"title", "Mission " + file_name}, {"map", "Altis"},   {"briefing", nullptr},
          {"slot_count", 20},                {"filename", file_name}, {"installed", true},
          {"size", size},                    {"sha256", generated_mission_sha256(file_name, size)},
          {"cached", nullptr}};
}

nlohmann::json session_record(int64_t id, nlohmann::json missions) {
  return {{"id", id},          {"remote_id", nullptr}, {"title", "Session " + std::to_string(id)},
          {"starts_at", "2026-12-14T19:00:00Z"}, {"ends_at", nullptr}, {"shown_until", nullptr},
          {"url", nullptr},    {"server_id", nullptr}, {"missions", std::move(missions)},
          {"attended", false}};
}

}  // namespace orvex::testing
