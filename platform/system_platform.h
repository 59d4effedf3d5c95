#pragma once

#include <memory>

#include "platform/platform.h"

namespace grayconv {

// The platform this build runs on; which one is chosen by the build.
std::unique_ptr<Platform> MakeSystemPlatform();

}  // namespace grayconv
