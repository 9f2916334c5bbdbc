#include "eden/reviews.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "eden/relay.h"
#include "eden/request.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// Job threads store reviews at the same time; each change must see the one before it.
std::mutex g_store_lock;

const EdenValue* member(const EdenValue& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string text_member(const EdenValue& object, std::string_view name) {
  auto* m = member(object, name);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// A missing store is empty, and so is one that holds nothing or isn't a JSON object; one that
// can't be read or parsed is an error, so that the next store can't write over the reviews it
// may hold.
Result<EdenValue> load_unlocked(EdenHost& host) {
  auto path = host.eden_reviews_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return EdenValue::object();
  auto reading = [&] { return "reading " + utf8_lossy(path.native()); };
  auto bytes = read_file(path, kEdenReviewsLimit);
  if (!bytes) return fail(std::move(bytes.error()).context(reading()));
  if (bytes->find_first_not_of(" \t\n\r") == std::string::npos) return EdenValue::object();
  auto v = read_eden_json(*bytes, kEdenReviewsValuesLimit);
  if (!v) return fail(std::move(v.error()).context(reading()));
  if (!v->is_object()) return EdenValue::object();
  return std::move(*v);
}

// The game's review tool expects an object whatever the community or the store holds.
EdenValue as_object(EdenValue v) { return v.is_object() ? std::move(v) : EdenValue::object(); }

}  // namespace

EdenValue review_request_body(std::string_view folder, const EdenValue& record) {
  EdenValue body = EdenValue::object();
  body["folder"] = std::string(folder);
  auto* history = member(record, "history_id");
  auto* mission = member(record, "mission_id");
  body["history_id"] = history ? *history : EdenValue(nullptr);
  body["mission_id"] = mission ? *mission : EdenValue(nullptr);
  return body;
}

std::expected<EdenValue, std::string> eden_community_post(EdenHost& host, EdenBridge& bridge, std::string_view path,
                                                          const EdenValue& body) {
  auto client = host.eden_api_client();
  if (!client || !client->http) return std::unexpected(std::string(kEdenOffText));
  auto reply = eden_community_send(*client, bridge, path, body, 60s);
  if (!reply) return std::unexpected("couldn't reach Orvex: " + reply.error().full_text());
  auto text = reply->read_all();
  if (!text) return std::unexpected("couldn't reach Orvex: " + text.error().full_text());
  EdenValue answer = parse_eden_json(*text).value_or(EdenValue(nullptr));
  int status = reply->status();
  if (status >= 200 && status <= 299) return answer;
  if (auto* error = member(answer, "error"); error && error->is_string())
    return std::unexpected(error->get<std::string>());
  return std::unexpected(std::string("Orvex refused it"));
}

EdenValue load_eden_reviews(EdenHost& host) {
  std::lock_guard lock(g_store_lock);
  return load_unlocked(host).value_or(EdenValue::object());
}

Status store_eden_review(EdenHost& host, std::string_view folder, const std::optional<EdenValue>& record) {
  std::lock_guard lock(g_store_lock);
  auto loaded = load_unlocked(host);
  if (!loaded) return fail(std::move(loaded.error()));
  EdenValue& reviews = *loaded;
  std::string key(folder);
  if (record) {
    if (auto it = reviews.find(key); it != reviews.end() && *it == *record) return {};
    reviews[key] = *record;
  } else {
    if (reviews.erase(key) == 0) return {};
  }
  auto path = host.eden_reviews_path();
  if (path.has_parent_path())
    if (auto made = create_dirs(path.parent_path()); !made) return made;
  std::string text = reviews.dump(2, ' ', false, EdenValue::error_handler_t::replace);
  // A store its reader would refuse would hide every review in it, and the next store would
  // fail: keep the file as it is. The reader's own parse decides, with the old tree let go.
  reviews = EdenValue();
  std::optional<Error> refused;
  if (text.size() > kEdenReviewsLimit) {
    refused = Error(fmt::format("the text would be larger than {} MiB", kEdenReviewsLimit >> 20));
  } else if (auto back = json::parse(text, json::kMaxDepth, kEdenReviewsValuesLimit); !back) {
    refused = std::move(back.error());
  }
  if (refused)
    return fail(std::move(*refused).context(
        "the review store would be too large for the launcher to read back, so the review wasn't kept"));
  // Through a temporary file: a write cut short must not lose the other reviews.
  AtomicWriteOptions options;
  options.create_parents = false;
  options.fresh_temp = true;
  if (auto r = atomic_replace(path, temp_path_for(path, "json.tmp"), text, options); !r)
    return fail(std::move(r.error()).context("writing " + utf8_lossy(path.native())));
  return {};
}

void handle_eden_push(EdenHost& host, EdenBridge& bridge, const EdenValue& message) {
  EdenValue data = EdenValue(nullptr);
  if (auto* d = member(message, "data"); d && d->is_object()) data = *d;
  std::string folder = text_member(data, "folder");
  EdenValue reviews = load_eden_reviews(host);
  std::optional<EdenValue> record;
  if (auto it = reviews.find(folder); it != reviews.end()) record = *it;

  auto* kind = member(message, "push");
  if (!kind || !kind->is_string()) return;
  const auto& push = kind->get_ref<const std::string&>();

  if (push == "review_checks") {
    EdenValue args;
    if (!record) {
      args = {{"folder", folder}, {"linked", false}};
    } else if (auto answer = eden_community_post(host, bridge, "/review/checks", review_request_body(folder, *record))) {
      args = as_object(std::move(*answer));
      args["linked"] = true;
    } else {
      args = as_object(*record);
      args["linked"] = true;
      args["error"] = answer.error();
    }
    eden_request(bridge, "review_data", args, 15s);
  } else if (push == "review_report") {
    EdenValue args;
    if (!record) {
      args = {{"ok", false}, {"text", std::string(kNoReviewText)}};
    } else {
      EdenValue body = review_request_body(folder, *record);
      auto* report = member(data, "report");
      body["report"] = report ? *report : EdenValue(nullptr);
      if (auto answer = eden_community_post(host, bridge, "/review/report", body)) {
        auto* title = member(*record, "title");
        std::string name = title && title->is_string() ? title->get<std::string>() : "the mission";
        args = {{"ok", true},
                {"text", "Sent to the website: your report is on the review page of " + name +
                             " as a draft of your notes."}};
      } else {
        args = {{"ok", false}, {"text", "Not sent: " + answer.error()}};
      }
    }
    eden_request(bridge, "notify", args, 15s);
  }
}

}  // namespace orvex
