// Join links and URLs, as handed over on the command line or typed.
#include "base/url.h"
#include "fuzz_target.h"
#include "shell/links.h"
#include "state/join_link_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = orvex::fuzz::text_of(data, size);
  (void)orvex::parse_join_link(text);
  (void)orvex::parse_url(text);
  (void)orvex::shell::url_scheme(text);
  if (auto normal = orvex::shell::normalise_url(text)) (void)orvex::parse_join_link(*normal);
  return 0;
}
