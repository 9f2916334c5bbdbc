#pragma once
// The editor add-on's texts as they are packed, stored in the program at build time.

#include <vector>

#include "eden/pbo.h"

namespace orvex {

// config.cpp and the three functions, in the order of the archive's entries.
std::vector<AddonFile> eden_addon_files();

}  // namespace orvex
