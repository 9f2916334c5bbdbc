#include "eden/jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/files.h"
#include "base/text.h"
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
  std::this_thread::sleep_for(timing.after_save);
  auto info = editor_success(eden_request(bridge, "info", EdenValue::object(), 20s),
                             "the editor couldn't say which scenario is open");
  if (!info) return fail(std::move(info.error()));
  const EdenValue* data = member(*info, "data");
  std::string folder = (data ? text_or_empty(member(*data, "mission")) : "") + "." +
                       (data ? text_or_empty(member(*data, "world")) : "");
  // The editor's names become a path: one segment only.
  if (!is_scenario_folder_name(folder)) return fail(folder + " isn't a scenario folder name");
  auto found = find_scenario_folder(host.profile_mission_dirs(), folder);
  if (!found) return fail("couldn't find the scenario folder " + folder + " in your missions folders");
  auto zip = zip_scenario_folder(*found, folder);
  if (!zip) return fail(std::move(zip.error()));
  EdenValue result = EdenValue::object();
  result["folder"] = folder;
  result["zip"] = encode_base64(*zip);
  return result;
}

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

Error draft_zip_error(zip_error_t* e) {
  Error err(zip_error_strerror(e));
  zip_error_fini(e);
  return std::move(err).context("the draft isn't a valid zip");
}

struct DraftEntry {
  zip_uint64_t index;
  std::string path;  // below the target; empty for entries that are skipped
  zip_uint64_t size;
};

Status write_entry(zip_t* archive, const DraftEntry& entry, const fs::path& destination) {
  std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, entry.index, 0));
  if (!file) return fail(zip_strerror(archive));
  std::string content(entry.size, '\0');
  zip_int64_t n = content.empty() ? 0 : zip_fread(file.get(), content.data(), entry.size);
  if (n < 0) return fail(zip_file_strerror(file.get()));
  content.resize(static_cast<size_t>(n));
  // The reader checks the CRC-32 only once it reaches the end of the entry.
  char more;
  if (zip_fread(file.get(), &more, 1) != 0) return fail(zip_file_strerror(file.get()));
  if (auto made = create_dirs(destination.parent_path()); !made) return made;
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_error(errno));
  auto written = write_all(fd, content);
  if (::close(fd) != 0 && written) written = fail(errno_error(errno));
  return written;
}

Result<EdenValue> install(EdenHost& host, const EdenValue& args) {
  auto* folder_value = member(args, "folder");
  if (!folder_value || !folder_value->is_string()) return fail("no folder");
  std::string folder = folder_value->get<std::string>();
  if (!is_scenario_folder_name(folder)) return fail(utf8_lossy(folder) + " isn't a scenario folder name");
  auto* zip_value = member(args, "zip");
  if (!zip_value || !zip_value->is_string()) return fail("no zip");
  auto bytes = decode_base64_strict(zip_value->get_ref<const std::string&>());
  if (!bytes) return fail(std::move(bytes.error()));
  auto dirs = host.profile_mission_dirs();
  if (dirs.empty())
    return fail("couldn't find your Arma 3 profile's missions folder; choose a profile in the launcher's settings");
  fs::path target = dirs.front() / folder;

  // The whole draft is checked before the player's scenario is touched.
  zip_error_t error;
  if (bytes->empty()) {
    zip_error_init_with_code(&error, ZIP_ER_NOZIP);
    return fail(draft_zip_error(&error));
  }
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
  if (!source) return fail(draft_zip_error(&error));
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    return fail(draft_zip_error(&error));
  }
  zip_error_fini(&error);
  std::vector<DraftEntry> entries;
  uint64_t total = 0;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, EntryCloser> opened(zip_fopen_index(archive.get(), index, 0));
    if (!opened) return fail(zip_strerror(archive.get()));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, 0, &st) != 0) return fail(zip_strerror(archive.get()));
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (!raw || !name) return fail(zip_strerror(archive.get()));
    std::string_view stored = raw;
    auto safe = safe_entry_path(name);
    if (!safe) return fail("the draft has an unsafe path: " + utf8_lossy(stored));
    std::string path = *safe;
    if (path == folder) path.clear();
    else if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/')
      path.erase(0, folder.size() + 1);
    if (stored.ends_with('/')) path.clear();
    zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (!path.empty()) {
      total += size;
      if (total > kDraftLimit)
        return fail("the draft is larger than " + std::to_string(kDraftLimit / 1024 / 1024) + " MB when unpacked");
    }
    entries.push_back({index, std::move(path), size});
  }

  EdenValue kept_at = nullptr;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    int64_t seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    auto backup = make_backup_folder(host.eden_backups_dir(), folder, seconds);
    if (!backup) return fail(std::move(backup.error()));
    if (auto copied = copy_folder_recursive(target, *backup); !copied) return fail(std::move(copied.error()));
    std::error_code ec;
    fs::remove_all(target, ec);
    if (ec)
      return fail(Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")")
                      .context("replacing " + utf8_lossy(target.native())));
    kept_at = utf8_lossy(backup->native());
  }

  uint64_t files = 0;
  for (const auto& entry : entries) {
    if (entry.path.empty()) continue;
    if (auto r = write_entry(archive.get(), entry, target / entry.path); !r) return fail(std::move(r.error()));
    ++files;
  }

  std::optional<EdenValue> review;
  if (auto* r = member(args, "review"); r && r->is_object()) review = *r;
  if (auto stored = store_eden_review(host, folder, review); !stored) return fail(std::move(stored.error()));

  EdenValue result = EdenValue::object();
  result["files"] = files;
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

std::optional<std::string> safe_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    if (segment.find('\\') != std::string_view::npos) return std::nullopt;
    kept.push_back(segment);
  }
  std::string path;
  for (auto s : kept) {
    if (!path.empty()) path.push_back('/');
    path.append(s);
  }
  return path;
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
