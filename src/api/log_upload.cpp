#include "api/log_upload.h"

namespace orvex {

Status post_logs(const ApiClient& api, const LogUpload& upload) {
  auto reply = send_request(api, endpoints::logs, {"/logs", log_upload_json(upload), 0});
  if (!reply) return fail(std::move(reply.error()));
  if (reply->status() == 404 || reply->status() == 429) return {};
  auto checked = check_response(std::move(*reply), endpoints::logs.what);
  if (!checked) return fail(std::move(checked.error()));
  return {};
}

}  // namespace orvex
