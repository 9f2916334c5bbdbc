#pragma once
// Standard base64 read strictly: canonical padding only, no white space, zero spare bits.

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex {

// The error texts name the offending byte and its offset in `text`.
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace orvex
