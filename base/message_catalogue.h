// The fixed texts of every report, by class and number.
#pragma once

#include <string_view>

#include "base/errors.h"

namespace keyclack {

// Class 0 counts as class 10; a code without a text gets "Unprintable error".
std::string_view messageText(ErrorCode code);

}  // namespace keyclack
