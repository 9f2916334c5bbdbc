// The paths the page asks its files by.
#include "fuzz_target.h"
#include "shell/page_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto path = orvex::shell::decode_request_path(orvex::fuzz::text_of(data, size));
  (void)orvex::shell::content_type_for(path);
  return 0;
}
