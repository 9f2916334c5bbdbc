// The community's server and session lists.
#include "api/servers.h"
#include "api/sessions.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = orvex::fuzz::text_of(data, size);
  if (auto servers = orvex::read_servers_resp(text)) (void)orvex::servers_view_json(*servers);
  (void)orvex::read_sessions_resp(text);
  return 0;
}
