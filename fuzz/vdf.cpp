// Steam's VDF text (library folders, login users).
#include "arma/vdf.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = orvex::fuzz::text_of(data, size);
  (void)orvex::arma::tokenize_vdf(text);
  (void)orvex::arma::vdf_lookup(text, {"libraryfolders", "0", "path"});
  (void)orvex::arma::vdf_lookup(text, {"users"});
  return 0;
}
