#pragma once
// POST /logs: the log bundle for the community's staff.

#include "api/api_client.h"
#include "base/error.h"
#include "logs/log_files.h"

namespace orvex {

// 404 (no such endpoint) and 429 (not now) count as delivered, so their triggers are cleared.
Status post_logs(const ApiClient& api, const LogUpload& upload);

}  // namespace orvex
