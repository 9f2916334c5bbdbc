#include "eden/jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "eden/draft.h"
#include "eden/request.h"
#include "eden/reviews.h"
#include "eden/scenario_folders.h"
#include "eden/scenario_zip.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const EdenValue* member(const EdenValue& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string text_or_empty(const EdenValue* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

// The editor's answer when it is {"ok": true, ...}; else its "error" text or the fallback.
Result<EdenValue> editor_success(EdenValue answer, std::string_view fallback) {
  if (auto* ok = member(answer, "ok"); ok && ok->is_boolean() && ok->get<bool>()) return answer;
  if (auto* error = member(answer, "error"); error && error->is_string()) return fail(error->get<std::string>());
  return fail(std::string(fallback));
}

Result<EdenValue> pull(EdenHost& host, EdenBridge& bridge, const EdenJobTiming& timing) {
  auto saved = editor_success(eden_request(bridge, "save", EdenValue::object(), 20s), "the editor couldn't save");
  if (!saved) return fail(std::move(saved.error()));
  if (auto* data = member(*saved, "data"))
    if (auto* flag = member(*data, "saved"); flag && flag->is_boolean() && !flag->get<bool>())
      return fail(
          "the scenario has never been saved: Eden has opened its Save dialog, so ask the member to save it, "
          "then try again");
  // The save goes on in the editor for a while; closing the bridge ends the wait at once.
  if (wait_for_eden_bridge_close(bridge, timing.after_save)) return fail(std::string(kEdenBridgeClosedText));
  auto info = editor_success(eden_request(bridge, "info", EdenValue::object(), 20s),
                             "the editor couldn't say which scenario is open");
  if (!info) return fail(std::move(info.error()));
  const EdenValue* data = member(*info, "data");
  std::string folder = (data ? text_or_empty(member(*data, "mission")) : "") + "." +
                       (data ? text_or_empty(member(*data, "world")) : "");
  // The editor's names become a path: one segment only.
  if (!is_scenario_folder_name(folder)) return fail(quote_ends(folder) + " isn't a scenario folder name");
  auto found = find_scenario_folder(host.profile_mission_dirs(), folder);
  if (!found) return fail("couldn't find the scenario folder " + quote_ends(folder) + " in your missions folders");
  auto zip = zip_scenario_folder(*found, folder);
  if (!zip) return fail(std::move(zip.error()));
  EdenValue result = EdenValue::object();
  result["folder"] = folder;
  result["zip"] = encode_base64(*zip);
  return result;
}

constexpr std::string_view kStagingPrefix = ".orvex-install-";

// mkdtemp's names: the prefix and six letters or digits.
bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix) || name.size() != kStagingPrefix.size() + 6) return false;
  for (char c : name.substr(kStagingPrefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// Held while staging folders are swept and made, so this launcher never sweeps one of its own
// that is made but not yet locked.
std::mutex staging_mutex;

// Removes staging folders an install killed midway left in the missions folder: real folders
// of the player's that no install holds locked. Best effort: the install goes on regardless.
void sweep_leftover_staging(int missions) {
  std::vector<std::string> names;
  {
    FolderEntries entries(missions);
    while (const dirent* entry = entries.next())
      if (is_staging_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const auto& name : names) {
    UniqueFd folder = open_folder_no_follow(missions, name.c_str());
    struct stat st {};
    if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    (void)remove_tree_no_follow(missions, name.c_str());
  }
}

// A hidden folder beside the scenario where the draft is unpacked ("new") and the replaced
// scenario waits ("old") until the swap has held; it goes whatever happens. It stays locked
// while it lives, so the sweep of another install leaves it alone.
class Staging {
 public:
  static Result<Staging> make(const fs::path& missions) {
    if (auto made = create_dirs(missions); !made) return fail(std::move(made.error()));
    UniqueFd missions_fd(::open(missions.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (missions_fd.get() < 0) return fail(errno_error(errno));
    std::lock_guard guard(staging_mutex);
    sweep_leftover_staging(missions_fd.get());
    std::string name = (missions / (std::string(kStagingPrefix) + "XXXXXX")).native();
    if (!::mkdtemp(name.data())) return fail(errno_error(errno));
    Staging staging{fs::path(name), std::move(missions_fd)};
    staging.lock_ = UniqueFd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (staging.lock_.get() < 0 || ::flock(staging.lock_.get(), LOCK_EX) != 0) return fail(errno_error(errno));
    if (::mkdir(staging.fresh().c_str(), 0777) != 0) return fail(errno_error(errno));
    return staging;
  }
  Staging(Staging&& other) noexcept
      : root_(std::exchange(other.root_, {})),
        missions_(std::move(other.missions_)),
        lock_(std::move(other.lock_)) {}
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    if (root_.empty()) return;
    (void)remove_tree_no_follow(missions_.get(), root_.filename().c_str());
  }
  fs::path fresh() const { return root_ / "new"; }
  fs::path old() const { return root_ / "old"; }

 private:
  Staging(fs::path root, UniqueFd missions) : root_(std::move(root)), missions_(std::move(missions)) {}
  fs::path root_;
  UniqueFd missions_;
  UniqueFd lock_{-1};
};

Result<EdenValue> install(EdenHost& host, const EdenValue& args) {
  auto* folder_value = member(args, "folder");
  if (!folder_value || !folder_value->is_string()) return fail("no folder");
  std::string folder = folder_value->get<std::string>();
  if (!is_scenario_folder_name(folder)) return fail(quote_ends(utf8_lossy(folder)) + " isn't a scenario folder name");
  // No folder can have it: refused before the draft is written anywhere.
  if (folder.size() > NAME_MAX)
    return fail(fmt::format("{} isn't a scenario folder name: it is longer than {} bytes", quote_ends(utf8_lossy(folder)),
                            NAME_MAX));
  auto* zip_value = member(args, "zip");
  if (!zip_value || !zip_value->is_string()) return fail("no zip");
  auto bytes = decode_base64_strict(zip_value->get_ref<const std::string&>());
  if (!bytes) return fail(std::move(bytes.error()));
  auto dirs = host.profile_mission_dirs();
  if (dirs.empty())
    return fail("couldn't find your Arma 3 profile's missions folder; choose a profile in the launcher's settings");
  fs::path target = dirs.front() / folder;

  // The whole draft is checked, then written beside the scenario, before the player's
  // scenario is touched: a failed install leaves it as it was.
  auto draft = Draft::open(*bytes, folder, draft_path_room(dirs.front()));
  if (!draft) return fail(std::move(draft.error()));
  auto staging = Staging::make(dirs.front());
  if (!staging) return fail(std::move(staging.error()));
  auto files = draft->unpack(staging->fresh());
  if (!files) return fail(std::move(files.error()));

  EdenValue kept_at = nullptr;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    int64_t seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    auto backup = make_backup_folder(host.eden_backups_dir(), folder, seconds);
    if (!backup) return fail(std::move(backup.error()));
    if (auto copied = copy_folder_recursive(target, *backup); !copied) return fail(std::move(copied.error()));
    kept_at = utf8_lossy(backup->native());
  }

  // A link at the target is moved as a link; the folder it points to stays.
  auto replacing = [&](int err) {
    return errno_error(err).context("replacing " + utf8_lossy((dirs.front() / quote_ends(folder)).native()));
  };
  bool replaced = ::lstat(target.c_str(), &st) == 0;
  if (replaced && ::rename(target.c_str(), staging->old().c_str()) != 0) return fail(replacing(errno));
  // A draft without files leaves no scenario folder.
  if (*files > 0 && ::rename(staging->fresh().c_str(), target.c_str()) != 0) {
    int err = errno;
    if (replaced) ::rename(staging->old().c_str(), target.c_str());
    return fail(replacing(err));
  }

  std::optional<EdenValue> review;
  if (auto* r = member(args, "review"); r && r->is_object()) review = *r;
  if (auto stored = store_eden_review(host, folder, review); !stored) {
    if (*files > 0) ::rename(target.c_str(), staging->fresh().c_str());
    if (replaced) ::rename(staging->old().c_str(), target.c_str());
    return fail(std::move(stored.error()));
  }

  EdenValue result = EdenValue::object();
  result["files"] = *files;
  result["path"] = utf8_lossy(target.native());
  result["previous_kept_at"] = kept_at;
  result["review"] = review.has_value();
  return result;
}

EdenValue to_reply(Result<EdenValue> r) {
  if (r) return eden_ok_reply(std::move(*r));
  return eden_error_reply_owned(r.error().full_text());
}


}  // namespace

bool is_scenario_folder_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string encode_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

EdenValue run_eden_job(EdenHost& host, EdenBridge& bridge, std::string_view cmd, const EdenValue& args,
                       const EdenJobTiming& timing) {
  bool tools = host.eden_tools_enabled();
  if (tools) {
    if (cmd == "pull") return to_reply(pull(host, bridge, timing));
    if (cmd == "install") return to_reply(install(host, args));
    return eden_request(bridge, cmd, args, 45s);
  }
  if (cmd == "review_data") return eden_request(bridge, cmd, args, 45s);
  if (cmd == "install")
    if (auto* review = member(args, "review"); review && review->is_object()) return to_reply(install(host, args));
  return eden_error_reply(kEdenToolsOffText);
}

}  // namespace orvex
