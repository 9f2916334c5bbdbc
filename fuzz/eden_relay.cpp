// What the community's relay hands the launcher: a job from the poll (run as the relay runs
// it, with no game connected) or a push of the game's review tool. Whatever it holds, the
// reply is a reply, an installed scenario lies in the missions folder, and nothing is left
// beside it.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "eden/eden_host.h"
#include "eden/jobs.h"
#include "eden/reviews.h"
#include "fuzz_target.h"

namespace {

namespace fs = std::filesystem;
using orvex::EdenValue;

class Host : public orvex::EdenHost {
 public:
  Host() {
    std::string tmpl = (fs::temp_directory_path() / "orvex-fuzz-relay-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) __builtin_trap();
    root = tmpl;
  }
  std::optional<orvex::ApiClient> eden_api_client() override { return std::nullopt; }
  bool eden_tools_enabled() override { return tools; }
  std::vector<fs::path> profile_mission_dirs() override { return {missions(), root / "profile" / "missions"}; }
  fs::path eden_backups_dir() override { return root / "eden-backups"; }
  fs::path eden_reviews_path() override { return root / "eden-reviews.json"; }
  fs::path missions() const { return root / "profile" / "mpmissions"; }

  fs::path root;
  bool tools = true;
};

// Every entry below the folder is a real folder or a regular file.
void check_tree(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto type = e.symlink_status().type();
    if (type != fs::file_type::directory && type != fs::file_type::regular) __builtin_trap();
  }
}

std::string text_member(const EdenValue& v, const char* name) {
  if (!v.is_object()) return {};
  auto it = v.find(name);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host host;
  static orvex::EdenBridge bridge;  // no game: every request to the editor fails at once
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(host.root, ec)) fs::remove_all(e.path(), ec);
  fs::create_directories(host.missions(), ec);

  auto message = orvex::parse_eden_json(orvex::fuzz::text_of(data, size));
  if (!message) return 0;
  if (message->is_object() && message->contains("push")) {
    orvex::handle_eden_push(host, bridge, *message);
    return 0;
  }
  host.tools = size % 2 == 0;
  EdenValue args = message->is_object() && message->contains("args") ? (*message)["args"] : EdenValue(nullptr);
  std::string cmd = text_member(*message, "cmd");
  EdenValue reply = orvex::run_eden_job(host, bridge, cmd, args, orvex::EdenJobTiming{std::chrono::milliseconds(0)});

  if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].is_boolean()) __builtin_trap();
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(host.missions())) {
    ++entries;
    // Only the scenario folder named by the job, never a leftover of the install.
    if (e.path().filename() != text_member(args, "folder")) __builtin_trap();
    if (reply["ok"] != true || cmd != "install") __builtin_trap();
  }
  if (entries > 0) check_tree(host.missions());
  return 0;
}
