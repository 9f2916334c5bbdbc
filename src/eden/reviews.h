#pragma once
// Guided mission reviews: the review store beside the settings file, and the answers to the
// review tool's pushes from the editor ("review_checks", "review_report").

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "eden/bridge.h"
#include "eden/eden_host.h"

namespace orvex {

inline constexpr std::string_view kEdenOffText =
    "the launcher's AI mission tools in Eden are turned off, or it isn't signed in";
inline constexpr std::string_view kNoReviewText =
    "This scenario wasn't opened with Review in Eden on the website, so there's no review to send it to. "
    "Copy the report instead.";

// A job's poll body may be 64 MiB, and the store holds the reviews of many jobs written out
// with indentation. The values read from the store may take what a text of this size may;
// no store is written that its reader would refuse.
inline constexpr uint64_t kEdenReviewsLimit = 128ull << 20;
inline constexpr uint64_t kEdenReviewsValuesLimit = json::parsed_size_limit(kEdenReviewsLimit);

// Answers one push of the game's review tool; pushes of other kinds are ignored.
void handle_eden_push(EdenHost& host, EdenBridge& bridge, const EdenValue& message);

// POSTs the body to the community; the answer (null when it isn't JSON) or a failure text.
// Closing the bridge ends it.
std::expected<EdenValue, std::string> eden_community_post(EdenHost& host, EdenBridge& bridge, std::string_view path,
                                                          const EdenValue& body);

// {"folder", "history_id", "mission_id"} for a review request.
EdenValue review_request_body(std::string_view folder, const EdenValue& record);

// The store's content; an empty object when it is missing, unreadable or not an object.
EdenValue load_eden_reviews(EdenHost& host);

// Sets (or with none removes) the review of a scenario folder, writing the file only when
// that changes it. A store that can't be read or parsed fails and is left as it is (one that
// holds a JSON value other than an object is replaced); so does a change that would make the
// store too large for its reader.
Status store_eden_review(EdenHost& host, std::string_view folder, const std::optional<EdenValue>& record);

}  // namespace orvex
