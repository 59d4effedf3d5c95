#pragma once

namespace grayconv {

// Maps an errno value to the platform layer's error code. Causes without a code of their own map
// to the general failure code rather than to a code whose message would misstate them.
int ErrorCodeFromErrno(int errno_value);

}  // namespace grayconv
