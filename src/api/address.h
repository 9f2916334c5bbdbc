#pragma once
// The community address the player types, checked and normalised.

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvex {

// Trimmed, trailing "/" and white space removed in any mix, "https://" put in front when there is
// no scheme, checked as a web address. Plain http is accepted only for loopback hosts. The result
// keeps the text as typed (path, port, letter case), and normalises to itself.
Result<std::string> normalize_community_address(std::string_view typed);

// "that isn't a valid web address", caused by the parser's description.
Error invalid_address_error(std::string parser_failure);

// 127.0.0.0/8, ::1 or localhost.
bool is_loopback_host(std::string_view host);

}  // namespace orvex
