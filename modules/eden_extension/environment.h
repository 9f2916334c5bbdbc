#pragma once
// "ORVEX_EDEN" as the platform holds it.

#include "eden_extension/core/extension.h"

namespace orvex::eden_extension {

EnvValue read_orvex_eden();

}  // namespace orvex::eden_extension
