// The request line the browser sends back to the sign-in listener.
#include "auth/callback_listener.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto query = orvex::callback_request_query(orvex::fuzz::text_of(data, size)))
    (void)orvex::callback_has_code(*query);
  return 0;
}
