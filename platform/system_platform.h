#pragma once

#include "platform/platform.h"

namespace grayconv {

// The platform this build runs on; which one is chosen by the build. Made without allocating,
// so that a process short of memory from its start still has a platform to report through.
Platform& SystemPlatform();

}  // namespace grayconv
